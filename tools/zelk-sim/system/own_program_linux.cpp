/*
 * Reads the kernel's link to the running executable; failure gives an empty string, not an
 * exception.
 */
#include "system/own_program.h"

#include <system_error>

std::string zelk::sim::ownProgramPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}
