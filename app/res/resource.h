#pragma once

#define IDI_KLORB 107
