/*
 * Makes the complete certificate set in one shell run inside the constructor, so an object that
 * exists has its files ready for path().
 */
#include "testsupport/TestCertificates.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TestCertificates::TestCertificates() : directory_("kestrova-tls") {
    // The && chain ends at the first command that fails, and that status reaches std::system. The
    // exec comes after the cd so that openssl.log lands in the scratch directory and collects the
    // output of the commands behind it.
    const std::string script =
        "cd " + directory_.path() +
        " && exec >openssl.log 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KestrovaTestCA && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1";
    if (std::system(script.c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + readFile(directory_.at("openssl.log")));
    }
}

}  // namespace testsupport
