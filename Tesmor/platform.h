#pragma once

// Winsock 2 must come first, or windows.h may bring in the declarations of Winsock 1.
#include <winsock2.h>

#include <windows.h>
