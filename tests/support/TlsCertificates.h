// Certificates for TLS tests, made by the `openssl` program in a temporary folder: a CA, a server
// certificate for 127.0.0.1 and localhost, a client certificate from the CA, an expired one, and a
// client certificate from a foreign CA. All keys are PEM without passphrase.
#pragma once

#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <string>

#include "net/ServerAccess.h"

class TlsCertificates {
 public:
  TlsCertificates() {
    MakeCa("ca", "Reraz Test CA");
    MakeCa("foreign-ca", "Foreign CA");
    MakeLeaf("server", "ca", "localhost", 2);
    MakeLeaf("client", "ca", "MODALITY", 2);
    MakeLeaf("expired", "ca", "EXPIRED", -1);
    MakeLeaf("lasting", "ca", "localhost", 400);  // far from its expiry
    MakeLeaf("foreign", "foreign-ca", "FOREIGN", 2);
    MakeLeaf("client-only", "ca", "localhost", 400, "clientAuth");  // may not serve a TLS server
    // A key of the right form that belongs to no certificate here.
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + Key("other") + "'");
  }

  // One set for the whole test program, made at its first use.
  static const TlsCertificates& Shared() {
    static const TlsCertificates shared;
    return shared;
  }

  // The server's settings with TLS on the DICOM port, the HL7 port or both, peers' certificates
  // checked against the CA.
  ServerAccessSettings ServerTls(bool dicom, bool hl7) const {
    ServerAccessSettings settings;
    settings.dicomTls = dicom ? "1" : "";
    settings.hl7Tls = hl7 ? "1" : "";
    settings.certificateFile = Certificate("server");
    settings.privateKeyFile = Key("server");
    settings.caFile = Certificate("ca");
    return settings;
  }
  // A client context showing the certificate `name` ("" for none) and trusting the CA `ca`.
  std::shared_ptr<TlsContext> Client(const std::string& name, const std::string& ca = "ca") const {
    std::string error;
    const TlsFiles files{name.empty() ? "" : Certificate(name), name.empty() ? "" : Key(name),
                         Certificate(ca)};
    return TlsContext::Create(TlsContext::Side::Client, files, error);
  }

  // <name>.pem and <name>.key for ca, foreign-ca, server, client, expired, lasting, foreign,
  // client-only; other.key.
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

  // A certificate signed by `ca`, valid `days` from now (negative: expired since), for the extended
  // key usages `usages`.
  void MakeLeaf(const std::string& name, const std::string& ca, const std::string& commonName, int days,
                const std::string& usages = "serverAuth,clientAuth") {
    const std::string request = folder_.Path() + "/" + name + ".csr";
    const std::string extensions = folder_.Path() + "/" + name + ".ext";
    RunCommand(
        "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1,DNS:localhost\\n"
        "extendedKeyUsage=" +
        usages + "\\n' > '" + extensions + "'");
    Openssl("req -newkey rsa:2048 -nodes -subj '/CN=" + commonName + "' -keyout '" + Key(name) + "' -out '" +
            request + "'");
    Openssl("x509 -req -in '" + request + "' -CA '" + Certificate(ca) + "' -CAkey '" + Key(ca) +
            "' -CAcreateserial -days " + std::to_string(days) + " -extfile '" + extensions + "' -out '" +
            Certificate(name) + "'");
  }

  TemporaryFolder folder_{"reraz-tls"};
  bool made_ = true;
};
