#pragma once

#include "core/result.h"
#include "shop/rules.h"
