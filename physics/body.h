// Body state read back from the physics library, as the module's vectors.
#pragma once

#include <ode/ode.h>

#include "common/common.h"

Vec3 body_position(dBodyID body);
Vec3 body_velocity(dBodyID body);
