#pragma once

#ifdef TESMOR_BUILDING
#define TESMOR_API __declspec(dllexport)
#else
#define TESMOR_API __declspec(dllimport)
#endif
