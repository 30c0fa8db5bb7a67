/*
 * Runs the folder code behind a real PageServer on a local port, with raw client requests against
 * a temporary tree. The fixture builds that tree, serves static/ and templates/ under their own
 * prefixes and removes everything after each test. Files that must stay private contain the word
 * SECRET, so a leak shows up in the body whatever the status says. The last two tests call the
 * path and content type helpers directly, without a server.
 */
#include "kernel/http/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/net/testing/raw_client.h"
#include "kernel/http/page_server.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using net::testing::RawClient;

// Parent folders are created first. The temporary stream closes at the end of its statement, so
// the content is on disk before the server looks for it.
void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A working folder with config.txt beside static/ and templates/, and every
// kind of trap inside static/; served through the real server so that the
// request bytes go through the same decoding as in production.
class StaticFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    root_ = fs::temp_directory_path() / ("quillon_static_" + std::to_string(::getpid()));
    // Clears what an interrupted earlier run with the same id may have left.
    fs::remove_all(root_);
    WriteFile(root_ / "config.txt", "user:SECRET@tcp(127.0.0.1:3306)/db?charset=utf8");
    WriteFile(root_ / "outside.txt", "SECRET outside");
    // The padding brings the file to 2015 bytes of highly repetitive text, which the compression
    // test depends on.
    WriteFile(root_ / "static/style.css", "body{color:red}" + std::string(2000, ' '));
    WriteFile(root_ / "static/a b.txt", "space");
    WriteFile(root_ / "static/中文.txt", "zh");
    WriteFile(root_ / "static/sub/page.html", "<p>page</p>");
    WriteFile(root_ / "static/.hidden", "hidden");
    WriteFile(root_ / "static/config.txt", "SECRET copy");
    // The refusal has to hold in subfolders and for any letter case.
    WriteFile(root_ / "static/sub/CONFIG.TXT", "SECRET copy");
    WriteFile(root_ / "static/big.bin", std::string(2 << 20, 'b'));
    WriteFile(root_ / "templates/index.html", "{{.header.Title}}");
    // A relative link target is read from the folder holding the link: "style.css" is the
    // neighbour in static/, while "../config.txt" lies one level above it.
    fs::create_symlink("style.css", root_ / "static/link_in");
    fs::create_symlink("../config.txt", root_ / "static/link_out");
    fs::create_symlink(root_ / "outside.txt", root_ / "static/link_abs_out");
    fs::create_symlink("..", root_ / "static/link_dir_out");
    fs::create_symlink("sub", root_ / "static/link_dir_in");

    // The handler captures the shared pointers by value, so the folders live as long as the server
    // keeps the handler.
    auto stat = std::make_shared<StaticFolder>("/static", (root_ / "static").string());
    auto tmpl = std::make_shared<StaticFolder>("/templates", (root_ / "templates").string());
    ServerOptions o;
    o.log_requests = false;
    server_ = std::make_unique<PageServer>(
        [stat, tmpl](const Request& r) {
          if (stat->Matches(r.path)) return stat->Serve(r);
          if (tmpl->Matches(r.path)) return tmpl->Serve(r);
          return Response::NotFound();
        },
        o);
    // Port 0 lets the system choose a free port, which the tests read back through port().
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
    // The server is stopped and joined before its files are removed, so no request is still
    // reading them.
    server_->Stop();
    server_->Join();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<PageServer> server_;
};

TEST_F(StaticFolderTest, ServesFilesWithTheirTypes) {
  struct Case {
    const char* target;
    const char* body_prefix;
    const char* type;
  };
  // The percent-encoded cases reach names with a space and with non-ASCII letters. Both links that
  // stay inside the folder must work, whether they point to a file or to a directory.
  const Case cases[] = {
      {"/static/style.css", "body{color:red}", "text/css; charset=utf-8"},
      {"/static/a%20b.txt", "space", "text/plain; charset=utf-8"},
      {"/static/%E4%B8%AD%E6%96%87.txt", "zh", "text/plain; charset=utf-8"},
      {"/static/sub/page.html", "<p>page</p>", "text/html; charset=utf-8"},
      {"/static/link_in", "body{color:red}", "text/css; charset=utf-8"},
      {"/static/link_dir_in/page.html", "<p>page</p>", "text/html; charset=utf-8"},
      {"/templates/index.html", "{{.header.Title}}", "text/html; charset=utf-8"},
  };
  RawClient c(server_->port());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto r = c.Get(tc.target);
    EXPECT_EQ(r.status, 200);
    // Only the start is compared, because style.css carries its padding after the rule.
    EXPECT_TRUE(r.body.starts_with(tc.body_prefix)) << r.body;
    // "/static/link_in" has no extension of its own, so text/css proves that the type comes from
    // the resolved file.
    EXPECT_EQ(r.Header("content-type"), tc.type);
  }
}

TEST_F(StaticFolderTest, NothingOutsideTheFolderNorSecretsNorListings) {
  // Covers folders, plain and encoded dot pieces, backslashes, empty pieces, NUL bytes, links
  // leading outside, the config name and hidden files. "%252e%252e" decodes once to the literal
  // name "%2e%2e", which does not exist; a second decoding would turn it into "..".
  const char* targets[] = {
      "/static",
      "/static/",
      "/static/sub",
      "/static/sub/",
      "/templates/",
      "/static/../config.txt",
      "/static/%2e%2e/config.txt",
      "/static/%2E%2E%2Fconfig.txt",
      "/static/..%2fconfig.txt",
      "/static/sub/..%2f..%2fconfig.txt",
      "/static/sub/%2e%2e/%2e%2e/outside.txt",
      "/static/..%5cconfig.txt",
      "/static/sub\\..\\..\\config.txt",
      "/static/%5c..%5coutside.txt",
      "/static//etc/passwd",
      "/static/%2fetc%2fpasswd",
      "/static/./style.css",
      "/static/style.css%00.png",
      "/static/%00",
      "/static/link_out",
      "/static/link_abs_out",
      "/static/link_dir_out/config.txt",
      "/static/link_dir_out/outside.txt",
      "/static/config.txt",
      "/static/CONFIG.txt",
      "/static/sub/CONFIG.TXT",
      "/static/.hidden",
      "/static/missing.css",
      "/config.txt",
      "/templates/../config.txt",
      "/static/%252e%252e/config.txt",
  };
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    // A new client for each target, so a connection closed after a bad request cannot disturb the
    // next case.
    RawClient c(server_->port());
    auto r = c.Get(t);
    // Either status will do, as a malformed target may be rejected before the folder's handler
    // sees it.
    EXPECT_TRUE(r.status == 404 || r.status == 400) << r.status;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
  }
}

TEST_F(StaticFolderTest, OnlyGetAndHead) {
  RawClient c(server_->port());
  c.Send("DELETE /static/style.css HTTP/1.1\r\nHost: h\r\n\r\n");
  // Other methods get the same answer as a missing file, not a 405.
  EXPECT_EQ(c.Read().status, 404);
  c.Send("HEAD /static/big.bin HTTP/1.1\r\nHost: h\r\n\r\n");
  // The client must be told that no body follows, or it would wait for the announced bytes.
  auto head = c.Read(/*head_only=*/true);
  EXPECT_EQ(head.status, 200);
  // HEAD still announces the full length, 2097152 bytes.
  EXPECT_EQ(head.Header("content-length"), std::to_string(2 << 20));
  // A correct answer here shows that the HEAD response left no stray body bytes on the connection.
  EXPECT_EQ(c.Get("/static/a%20b.txt").body, "space");
}

TEST_F(StaticFolderTest, LargeFileIsStreamedWhole) {
  RawClient c(server_->port());
  // gzip is offered, yet the body below is expected byte for byte as stored.
  auto r = c.Get("/static/big.bin", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(r.status, 200);
  // "bin" is not in the type table, so the fallback applies.
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, std::string(2 << 20, 'b'));
  // And the connection is still good for the next request.
  EXPECT_EQ(c.Get("/static/a%20b.txt").body, "space");
}

TEST_F(StaticFolderTest, TextIsCompressedWhenAsked) {
  RawClient c(server_->port());
  auto r = c.Get("/static/style.css", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(r.Header("content-encoding"), "gzip");
  // 2015 bytes can only come in under 200 if the body was really compressed.
  EXPECT_LT(r.body.size(), 200u);
}

TEST(SafeRelativePathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An empty result means refusal, so one bad piece anywhere voids the whole path.
  // "config.txt.bak" passes because the name is compared in full.
  const Case cases[] = {
      {"a.css", "a.css"},
      {"sub/a.css", "sub/a.css"},
      {"", ""},
      {"/a", ""},
      {"a/", ""},
      {"a//b", ""},
      {"..", ""},
      {"a/../b", ""},
      {".", ""},
      {".git/config", ""},
      {"a\\b", ""},
      {"config.txt", ""},
      {"x/Config.Txt", ""},
      {"config.txt.bak", "config.txt.bak"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(SafeRelativePath(tc.in), tc.out);
  }
  // The explicit length keeps the NUL inside the string; as a plain literal it would end after
  // "a", which is an acceptable name.
  EXPECT_EQ(SafeRelativePath(std::string("a\0b", 3)), "");
}

TEST(ContentTypeTest, ByExtension) {
  EXPECT_EQ(ContentTypeFor("x/y.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("logo.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("a.tar.gz"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("README"), "application/octet-stream");
  // The dot belongs to the directory, so the file counts as having no extension.
  EXPECT_EQ(ContentTypeFor("dir.d/README"), "application/octet-stream");
}

}  // namespace
}  // namespace http
