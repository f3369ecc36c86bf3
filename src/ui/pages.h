#pragma once

// The pages of the main window's sheet besides the login page.
#include "ui/network_page.h"
#include "ui/online_page.h"
#include "ui/setting_page.h"
