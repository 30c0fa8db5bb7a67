/*
 * Formats each answered request as a log line and passes it to a buffered writer. AccessLog::Write
 * builds the line on the caller's thread, and the ConsoleWriter later hands the text to Sink,
 * which puts it in the size-capped file. Reopen only leaves a flag in Sink, acted on at its next
 * write, so the file is swapped where it is used and needs no lock.
 */
#include "kernel/http/access_log.h"

#include <cstdio>

#include "common/console_file.h"

namespace http {

std::string_view LoggedClient(const net::AccessRecord& record) { return record.client; }

namespace {

// With `blanks` set a space is escaped as well: "a b" becomes "a\x20b", and stays "a b" without
// it. The quoted fields can keep their blanks because a quote inside them is escaped.
void AppendEscaped(std::string* out, std::string_view text, bool blanks) {
  if (text.empty()) {
    out->push_back('-');
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xe9 would be negative, and the range test and the kHex
    // index would both go wrong.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (b < 0x20 || b > 0x7e || (blanks && b == 0x20)) {
      out->append("\\x");
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    } else {
      out->push_back(c);
    }
  }
}

}  // namespace

void AppendLogField(std::string* out, std::string_view text) { AppendEscaped(out, text, false); }
void AppendLogToken(std::string* out, std::string_view text) { AppendEscaped(out, text, true); }

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The host as the client named it, without its port.
std::string_view HostWithoutPort(std::string_view host) {
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives "[::1]". Without a closing bracket the text is kept whole.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace

std::string FormatAccessLine(const net::AccessRecord& r, const std::tm& t) {
  std::string out;
  out.reserve(160 + r.target.size() + r.user_agent.size() + r.referer.size());
  AppendLogToken(&out, HostWithoutPort(r.host));
  out += ':' + std::to_string(r.local_port) + ' ';
  AppendLogToken(&out, LoggedClient(r));
  // The offset in minutes; sign and size are printed apart so the minus appears once. 28800
  // seconds give 480 and "+0800", -12600 give -210 and "-0330".
  const long off = t.tm_gmtoff / 60;
  char when[64];
  std::snprintf(when, sizeof when, " - - [%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld] \"", t.tm_mday,
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                off < 0 ? '-' : '+', (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
  out += when;
  // Method, target and version are left out together here, so the quoted request is a lone "-".
  if (r.method == "-" || r.method.empty()) {
    out += '-';  // no request line could be read
  } else {
    AppendLogField(&out, r.method);
    out += ' ';
    AppendLogField(&out, r.target);
    out += r.http_version == 10 ? " HTTP/1.0" : " HTTP/1.1";
  }
  out += "\" " + std::to_string(r.status) + ' ';
  out += r.body_bytes > 0 ? std::to_string(r.body_bytes) : "-";
  out += " \"";
  AppendLogField(&out, r.referer);
  out += "\" \"";
  AppendLogField(&out, r.user_agent);
  out += "\"\n";
  return out;
}

// The capped file, opened again by its name when asked.
class AccessLog::Sink : public common::ConsoleSink {
 public:
  Sink(std::string path, uint64_t max_bytes, std::unique_ptr<common::RotatingConsoleFile> file)
      : path_(std::move(path)), max_bytes_(max_bytes), file_(std::move(file)) {}

  common::Status Write(std::string_view text) override {
    // The exchange clears the flag as it reads it, so one request leads to one attempt at opening,
    // and a request made during that attempt is kept for the next write.
    if (reopen_.exchange(false, std::memory_order_acq_rel)) {
      // A file that cannot be opened now leaves the old one in use.
      auto opened = common::RotatingConsoleFile::Open(path_, max_bytes_, false);
      if (opened.ok()) file_ = std::move(opened).value();
    }
    return file_->Write(text);
  }
  void RequestReopen() { reopen_.store(true, std::memory_order_release); }

 private:
  const std::string path_;
  const uint64_t max_bytes_;
  std::unique_ptr<common::RotatingConsoleFile> file_;  // used by the writer only
  std::atomic<bool> reopen_{false};
};

common::Result<std::unique_ptr<AccessLog>> AccessLog::Open(const std::string& path, uint64_t max_bytes,
                                                           bool start_thread) {
  auto file = common::RotatingConsoleFile::Open(path, max_bytes, false);
  if (!file.ok()) return file.status();
  auto sink = std::make_unique<Sink>(path, max_bytes, std::move(file).value());
  std::unique_ptr<AccessLog> log(new AccessLog());
  // Taken before the sink is moved into the writer; the pointer stays good because the object
  // itself does not move, and Reopen needs it.
  log->sink_ = sink.get();
  common::ConsoleWriter::Options options;
  options.report_drops = false;
  log->writer_ = std::make_unique<common::ConsoleWriter>(std::move(sink), options);
  if (start_thread) log->writer_->Start();
  return log;
}

AccessLog::~AccessLog() {
  // Guards a log destroyed before Open has given it a writer.
  if (writer_) writer_->Stop();
}

void AccessLog::Write(const net::AccessRecord& record) {
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  // localtime_r fills a buffer of the caller's, so threads logging at once do not share the static
  // result of localtime.
  localtime_r(&now, &local);
  writer_->Write(FormatAccessLine(record, local));
}

void AccessLog::Reopen() { sink_->RequestReopen(); }

void AccessLog::Flush() { writer_->WriteOnce(); }

}  // namespace http
