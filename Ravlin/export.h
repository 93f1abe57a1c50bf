#pragma once

#ifdef RAVLIN_BUILDING
#define RAVLIN_API __declspec(dllexport)
#else
#define RAVLIN_API __declspec(dllimport)
#endif
