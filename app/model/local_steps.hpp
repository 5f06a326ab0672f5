#pragma once

#include <qcoro/qcorotask.h>

#include "api/server_client.hpp"

namespace wardlet::app::model {

// The work on this machine that the poll loop and the connection call into:
// detecting the local daemon, probing loopback ports, and keeping the relay
// in step. Behind an interface so the loop is tested on its own; none of the
// steps fails (each reports through the model's fields).
class LocalSteps {
  public:
    virtual ~LocalSteps() = default;
    virtual QCoro::Task<> detectLocal() = 0;
    virtual QCoro::Task<> probeLocal() = 0;
    virtual QCoro::Task<> refreshHelper() = 0;
    virtual QCoro::Task<> syncHelperTarget() = 0;
    // client is the selected local server's, with this machine's token.
    virtual QCoro::Task<> refreshLocalNet(api::ServerClient client) = 0;
    virtual QCoro::Task<> refreshLocalStatus() = 0;
    // The local setup card's connect: pf says whether to use the redirect.
    virtual QCoro::Task<> connectLocal(bool pf) = 0;
};

}  // namespace wardlet::app::model
