#pragma once
// The session's channels are the core's.

#include "core/sync/channel.h"

namespace zalto::recorder {

using noru::make_channel;
using noru::Received;
using noru::Receiver;
using noru::RecvStatus;
using noru::Sender;
using noru::Unit;

}  // namespace zalto::recorder
