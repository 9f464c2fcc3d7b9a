// The model name, as a macro so that the version resource can use it too.
// Everything else uses kModelName (DriverConstants.h).
#pragma once

#define KQ_ASIO_MODEL_NAME "KQ-51 53"
