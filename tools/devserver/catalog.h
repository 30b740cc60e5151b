#pragma once

#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

#include "server_state.h"

namespace devserver {

// Serves /v1.json and the artefacts it names. The artefacts are generated at
// start (small runnable Linux programs, placeholder macOS images) with their
// real SHA-256 in the document. Two editions exist: "initial" and "newer"
// (every released app one version up); POST /dev/catalog/<edition> switches.
// POST /dev/fault/<kind>/<file> makes one artefact misbehave until
// POST /dev/fault/none/<file>: wrong-digest (one byte changed), drop (the
// connection closes halfway), stall (half the body, then silence for two
// minutes), 404, 500. POST /dev/drop/<bytes>/<times>/<file> makes the next
// <times> answers for a file close after <bytes> bytes of body. Artefacts
// carry an ETag and honour Range with If-Range, so downloads can resume; a
// list of ranges is answered as multipart/byteranges. Each Linux artefact has
// its block map beside it (<file>.blockmap), named by its release with the
// map's SHA-256.
// With a signing key, /v1.json.sig is the document's detached Ed25519
// signature (base64); without one it is 404.
class CatalogService {
public:
    CatalogService(ServerContext& context, std::string edition);
    // A PEM Ed25519 private key; false when it cannot be read.
    bool useSigningKey(const std::string& pemFile);
    void registerRoutes(httplib::Server& server);
    // Builds the artefacts and both documents; needs context.baseUrl.
    void prepare();

private:
    std::string buildEdition(bool newer);

    ServerContext& context_;
    std::mutex mutex_;
    std::string current_;
    std::map<std::string, std::string> documents_;   // edition -> JSON
    std::map<std::string, std::string> signatures_;  // edition -> base64 signature
    std::string signingKeyPem_;
    std::map<std::string, std::string> artefacts_;   // file name -> path on disk
    std::map<std::string, std::string> faults_;      // file name -> fault kind
    struct Drops {
        size_t afterBytes = 0;
        int times = 0;
    };
    std::map<std::string, Drops> drops_;             // file name -> planned drops
};

}  // namespace devserver
