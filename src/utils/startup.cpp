#include "utils/startup.h"

#include "core/ollama_server.h"

void ServerGuard::stop()
{
    if (server_) {
        stop_ollama(server_);
        server_ = nullptr;
    }
}
