// The online match: its players and their match statistics.
//
// All of these are value wrappers that the plugin obtains during a call from the host and
// releases before that call returns. A wrapper for an entry that does not exist reads as 0 and
// empty text.
#pragma once

#include "export.h"
#include "live_object.h"

#include <cstdint>
#include <string>

class ZELKHOST_API UnrealStringWrapper {
public:
    // The text, returned by value.
    std::string ToString() const;

    // Made by the host only.
    UnrealStringWrapper(zelk::host::HostState* host, int32_t player);

private:
    zelk::host::LiveObject host_;
    int32_t player_;
};

// One player's replication info.
class ZELKHOST_API PlayerReplicationInfoWrapper {
public:
    uint8_t GetTeamNum() const; // 0 and 1 are the two teams
    UnrealStringWrapper GetPlayerName() const;

    // Made by the host only.
    PlayerReplicationInfoWrapper(zelk::host::HostState* host, int32_t player);

protected:
    zelk::host::LiveObject host_;
    int32_t player_;
};

// A player of the match, with the match counts.
class ZELKHOST_API PriWrapper : public PlayerReplicationInfoWrapper {
public:
    int32_t GetMatchGoals() const;
    int32_t GetMatchAssists() const;
    int32_t GetMatchSaves() const;
    int32_t GetMatchShots() const;

    using PlayerReplicationInfoWrapper::PlayerReplicationInfoWrapper;
};

template <class T>
class ArrayWrapper;

// The match's players, entries 0 to Count() - 1.
template <>
class ZELKHOST_API ArrayWrapper<PriWrapper> {
public:
    int32_t Count() const;
    PriWrapper Get(int32_t index) const;

    // Made by the host only.
    explicit ArrayWrapper(zelk::host::HostState* host);

private:
    zelk::host::LiveObject host_;
};

class ZELKHOST_API GameEventWrapper {
public:
    // One entry per player of the match; empty when there is no match.
    ArrayWrapper<PriWrapper> GetPRIs() const;

    // Made by the host only; a null host is "no match".
    explicit GameEventWrapper(zelk::host::HostState* host);

protected:
    zelk::host::LiveObject host_;
};

// The current online match.
class ZELKHOST_API ServerWrapper : public GameEventWrapper {
public:
    using GameEventWrapper::GameEventWrapper;
};
