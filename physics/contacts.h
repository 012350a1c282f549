// Contacts. Every joint made here goes into the contact group and acts in the
// next step.
#pragma once

#include "common/common.h"
#include "physics/bike.h"
#include "terrain/terrain.h"

// Ground contacts of one simulated bike (tires and part spheres); true if
// anything touched.
bool collide_bike_with_ground(Bike& bike);
// Placement test: would the bike touch the ground? Makes no joints.
bool bike_collides(Bike& bike);
// Contacts between two bikes. mode 0: both simulated here; 1: `b` follows
// received states (only `a` responds).
bool collide_bikes(Bike& a, Bike& b, int mode);
// A track object's spheres against the bike; returns PartBit flags.
// `object_body` null for a static object.
int collide_bike_with_object(Bike& bike, const PartShape& object_shape, dBodyID object_body);
// After the step, for bikes not driven from recorded states: hands both tire
// contacts (front first) to ground deformation at game tic `tic`; finished
// erosion packets go to `send`.
void erode_from_tires(Bike& bike, int tic, const ErosionPacketSink& send);

// Friction coefficient for a slip velocity from a tile's table.
float tire_friction(const float coefficient[8], const float speed[8], int slip_function,
                    Vec3 slip_velocity, Vec3 slip_without_spin);
// Soft-contact constants from a spring and a damper, for one tic.
void spring_to_erp_cfm(double kp, double kd, double& erp, double& cfm);
