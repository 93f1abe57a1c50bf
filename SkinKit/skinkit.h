#pragma once

// A kit for windows that are drawn from the XML layouts and PNG pictures of a skin.
// Start with WindowImplBase; CDialogBuilder describes the layouts, and each control its attributes.

#include "SkinKit/animation.h"
#include "SkinKit/container.h"
#include "SkinKit/dialogbuilder.h"
#include "SkinKit/label.h"
#include "SkinKit/list.h"
#include "SkinKit/paintmanager.h"
#include "SkinKit/windowimplbase.h"
#include "SkinKit/wndshadow.h"
