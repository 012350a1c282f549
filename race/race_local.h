// Internals of the race module shared between its source files.
#pragma once

#include <string>

// printf into a string (at most 4095 characters).
