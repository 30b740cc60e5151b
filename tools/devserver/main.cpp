// Local stand-in for the studio's services: the account protocol (and, as
// they arrive, the catalog and its artefacts) on 127.0.0.1.
//
//   devserver --data DIR [--port N] [--catalog initial|newer] [--catalog-key PEM]
//
// --catalog-key: an Ed25519 private key (PEM) that signs the catalog.
//
// Prints "devserver listening on http://127.0.0.1:PORT" once it accepts connections.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <httplib.h>

#include "accounts.h"
#include "catalog.h"
#include "server_state.h"

namespace {
// A signal handler receives only the signal number, so it reaches the server and context through
// these pointers. Both stay null until main has bound the port.
httplib::Server* runningServer = nullptr;
devserver::ServerContext* runningContext = nullptr;
void stop(int) {
    // Set before stop() so that an answer still being sent can see the flag and end while the
    // server shuts down.
    if (runningContext) runningContext->stopping = true;
    if (runningServer) runningServer->stop();
}
}  // namespace

int main(int argc, char** argv) {
    devserver::ServerContext context;
    int port = 0;
    std::string edition = "initial";
    std::string catalogKey;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) context.dataDir = argv[++i];
        else if (arg == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (arg == "--catalog" && i + 1 < argc && (std::string(argv[i + 1]) == "initial" ||
                                                        std::string(argv[i + 1]) == "newer"))
            edition = argv[++i];
        else if (arg == "--catalog-key" && i + 1 < argc) catalogKey = argv[++i];
        else {
            std::cerr << "usage: devserver --data DIR [--port N] [--catalog initial|newer] [--catalog-key PEM]\n";
            return 2;
        }
    }
    if (context.dataDir.empty()) {
        std::cerr << "usage: devserver --data DIR [--port N] [--catalog initial|newer] [--catalog-key PEM]\n";
        return 2;
    }
    std::filesystem::create_directories(context.dataDir);

    httplib::Server server;
    // A POST with no body and no length (curl -X POST …) is one of length 0:
    // the library would answer it 400 before any route sees it.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    devserver::AccountService accounts(context);
    accounts.registerRoutes(server);
    devserver::CatalogService catalog(context, edition);
    catalog.registerRoutes(server);
    if (!catalogKey.empty() && !catalog.useSigningKey(catalogKey)) {
        std::cerr << "devserver: cannot sign with " << catalogKey << " (an Ed25519 private key in PEM)\n";
        return 2;
    }

    const int bound = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                           : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::cerr << "devserver: cannot listen on 127.0.0.1\n";
        return 1;
    }
    context.baseUrl = "http://127.0.0.1:" + std::to_string(bound);
    catalog.prepare();
    runningServer = &server;
    runningContext = &context;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::printf("devserver listening on %s\n", context.baseUrl.c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
