/*
 * Runs a Python HTTPS server as a child process that serves a temporary folder, using a server
 * certificate signed by a test CA that openssl shell commands build once per process. testCA
 * builds the CA on first use and registers removal of its folder at exit. The constructor forks
 * and execs python3 with the root, certificate and key, then reads the port the child prints on
 * stdout through a pipe. A port of 0 means the server did not start. The destructor terminates and
 * reaps the child and deletes the root, and put writes the files the child serves.
 */
#include "support/https_server.h"
#include "support/paths.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// One temporary folder holding the CA certificate and the server's certificate and key, all as
// full paths.
struct TestCA {
  std::string dir;
  std::string ca, cert, key;
};

// The CA and the server's certificate (localhost and 127.0.0.1), made once.
const TestCA& testCA() {
  // A function-local static, so the commands run on the first call only and concurrent first calls
  // wait for that one.
  static const TestCA ca = [] {
    std::string t = (fs::temp_directory_path() / "sorv-testca-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of t.
    TestCA c{::mkdtemp(t.data())};
    c.ca = c.dir + "/ca.pem";
    c.cert = c.dir + "/server.pem";
    c.key = c.dir + "/server.key";
    const std::string d = c.dir;
    // The extension file puts both names the server is reached by into the certificate, so a
    // client checking either name against it succeeds.
    std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string cmd =
        "cd " + d + " && ( "
        "openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=SorvTestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-keyout server.key -out server.csr -subj /CN=localhost && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf ) >/dev/null 2>&1";
    // A failed command only fails the current test; the paths are still returned and later loads
    // of them fail on their own.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make the test CA";
    // The handler calls testCA() again, which by then returns the finished static rather than
    // building it a second time.
    std::atexit([] { std::system(("rm -rf " + testCA().dir).c_str()); });
    return c;
  }();
  return ca;
}

}  // namespace

const std::string& HttpsServer::caFile() { return testCA().ca; }

HttpsServer::HttpsServer() {
  const TestCA& ca = testCA();
  std::string t = (fs::temp_directory_path() / "sorv-https-XXXXXX").string();
  root_ = ::mkdtemp(t.data());
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  // Built before the fork: the child only execs.
  const std::string script = testsupport::sourceDir() + "/tests/support/https_server.py";
  // The child sends its stdout into the pipe, so the port the script prints arrives at the parent.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), "--root", root_.c_str(), "--cert", ca.cert.c_str(),
             "--key", ca.key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* f = ::fdopen(out[0], "r");
  // fscanf blocks until the child prints a number or its stdout closes. A failed exec ends in
  // _exit(127), which closes the pipe, so the read sees end of file and port_ becomes 0.
  if (f == nullptr || std::fscanf(f, "%d", &port_) != 1) port_ = 0;
  if (f != nullptr) std::fclose(f);
  if (port_ == 0) ADD_FAILURE() << "the HTTPS test server did not start";
}

HttpsServer::~HttpsServer() {
  // pid_ stays -1 when the pipe failed, and fork itself returns -1 on failure, so only a real
  // child is signalled and reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error_code overload keeps the destructor from throwing when the folder is already gone.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path);
}

void HttpsServer::put(const std::string& name, std::string_view content) const {
  // name may contain slashes: "d/e/f.txt" creates d and d/e before writing f.txt.
  const fs::path p = fs::path(root_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace testsupport
