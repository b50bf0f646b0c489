#pragma once
#include "child_process.h"
