// The race-server connection: the protocol, the reliable layer, the
// transport and the client. Modules include the header of the concern they
// use; this one names them all.
#pragma once
#include "net/protocol.h"
#include "net/reliable.h"
#include "net/transport.h"
#include "net/client.h"
