#pragma once
// The handle's queues between the worker's pipe threads and its callers are the core's
// channels.

#include "core/sync/channel.h"

namespace noru::engine_supervisor {

using noru::make_channel;
using noru::Received;
using noru::Receiver;
using noru::RecvStatus;
using noru::Sender;

}  // namespace noru::engine_supervisor
