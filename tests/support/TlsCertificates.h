// Certificates for TLS tests, made by the `openssl` program in a temporary folder: a CA, a server
// certificate for 127.0.0.1 and localhost, a client certificate from the CA, an expired one, and a
// client certificate from a foreign CA. All keys are PEM without passphrase.
#pragma once

#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <string>

class TlsCertificates {
 public:
  TlsCertificates() {
    MakeCa("ca", "Reraz Test CA");
    MakeCa("foreign-ca", "Foreign CA");
    MakeLeaf("server", "ca", "localhost", 2);
    MakeLeaf("client", "ca", "MODALITY", 2);
    MakeLeaf("expired", "ca", "EXPIRED", -1);
    MakeLeaf("foreign", "foreign-ca", "FOREIGN", 2);
    // A key of the right form that belongs to no certificate here.
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + Key("other") + "'");
  }

  // <name>.pem and <name>.key for ca, foreign-ca, server, client, expired, foreign; other.key.
  std::string Certificate(const std::string& name) const { return folder_.Path() + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return folder_.Path() + "/" + name + ".key"; }
  std::string Folder() const { return folder_.Path(); }
  bool Made() const { return made_; }

 private:
  void Openssl(const std::string& arguments) {
    int status = 0;
    RunCommand("openssl " + arguments + " 2>&1", &status);
    made_ = made_ && status == 0;
  }

  void MakeCa(const std::string& name, const std::string& commonName) {
    Openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + commonName + "' -keyout '" + Key(name) +
            "' -out '" + Certificate(name) + "'");
  }

  // A certificate signed by `ca`, valid `days` from now (negative: expired since).
  void MakeLeaf(const std::string& name, const std::string& ca, const std::string& commonName, int days) {
    const std::string request = folder_.Path() + "/" + name + ".csr";
    const std::string extensions = folder_.Path() + "/" + name + ".ext";
    RunCommand(
        "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1,DNS:localhost\\n"
        "extendedKeyUsage=serverAuth,clientAuth\\n' > '" +
        extensions + "'");
    Openssl("req -newkey rsa:2048 -nodes -subj '/CN=" + commonName + "' -keyout '" + Key(name) + "' -out '" +
            request + "'");
    Openssl("x509 -req -in '" + request + "' -CA '" + Certificate(ca) + "' -CAkey '" + Key(ca) +
            "' -CAcreateserial -days " + std::to_string(days) + " -extfile '" + extensions + "' -out '" +
            Certificate(name) + "'");
  }

  TemporaryFolder folder_{"reraz-tls"};
  bool made_ = true;
};
