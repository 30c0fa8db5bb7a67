/*
 * Turns a folder or a list of named texts into one set of escaped templates and renders from it.
 * LoadDir gathers file contents and passes them to LoadFiles, which parses each text, merges the
 * trees by name and escapes the merged map. The outcome sits in escaped_: entries holds what can
 * be rendered, errors the reason a template cannot. The const methods look names up in those two
 * maps.
 */
#include "kernel/template/template_set.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kernel/template/escape.h"
#include "kernel/template/exec.h"
#include "kernel/template/parse.h"

namespace tmpl {

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;

common::Result<std::shared_ptr<const TemplateSet>> TemplateSet::LoadDir(const std::string& dir) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> files;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return common::Status::IoError("read template folder " + dir + ": " + ec.message());
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    std::string name = entry.path().filename().string();
    auto size = entry.file_size(ec);
    if (ec) return common::Status::IoError("read template " + name + ": " + ec.message());
    // Checked before reading, so an oversized file is not pulled into memory; exactly 8388608
    // bytes still passes.
    if (size > kMaxTemplateBytes) {
      return common::Status::Invalid("template: " + name + ": file too large (" + std::to_string(size) +
                                     " bytes, the limit is " + std::to_string(kMaxTemplateBytes) + ")");
    }
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return common::Status::IoError("read template " + name + ": cannot open");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return common::Status::IoError("read template " + name + ": read failed");
    files.emplace_back(std::move(name), text.str());
  }
  if (files.empty()) return common::Status::NotFound("template folder " + dir + " holds no files");
  return LoadFiles(std::move(files));
}

common::Result<std::shared_ptr<const TemplateSet>> TemplateSet::LoadFiles(
    std::vector<std::pair<std::string, std::string>> files) {
  // Directory order is unspecified; sorting by name makes the winner among duplicate definitions
  // repeatable, and stability leaves equal names in the caller's order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, std::shared_ptr<Tree>> all;
  for (const auto& [name, text] : files) {
    auto parsed = Parse(name, text);
    if (!parsed.ok()) return parsed.status();
    for (auto& [tname, tree] : *parsed) {
      auto old = all.find(tname);
      // An empty definition does not replace a real one.
      if (old != all.end() && tree->empty && !old->second->empty) continue;
      all[tname] = tree;
    }
  }
  // A local class may use the private constructor, and make_shared can
  // build it.
  struct Built : TemplateSet {};
  auto set = std::make_shared<Built>();
  // Escaping waits until every file is merged because a template may call one from another file. A
  // problem in one template is recorded in errors and does not fail the load.
  set->escaped_ = std::make_unique<const EscapedSet>(EscapeTemplates(all));
  return std::shared_ptr<const TemplateSet>(std::move(set));
}

common::Status TemplateSet::Execute(std::string_view name, const Value& data, std::string* out) const {
  auto it = escaped_->entries.find(name);
  if (it == escaped_->entries.end()) {
    // An escaping failure is reported with its own reason before the name is called unknown.
    auto err = escaped_->errors.find(name);
    if (err != escaped_->errors.end()) return err->second;
    return common::Status::NotFound("html/template: no such template \"" + std::string(name) + "\"");
  }
  Executor exec(out);
  return exec.Run(*it->second, data);
}

bool TemplateSet::Has(std::string_view name) const {
  // Templates that failed escaping count as present.
  return escaped_->entries.count(name) > 0 || escaped_->errors.count(name) > 0;
}

std::vector<std::string> TemplateSet::Names() const {
  std::vector<std::string> names;
  for (const auto& [n, t] : escaped_->entries) names.push_back(n);
  for (const auto& [n, e] : escaped_->errors) names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

common::Status TemplateSet::Problem(std::string_view name) const {
  auto err = escaped_->errors.find(name);
  // An unknown name also gives ok; Has tells the two apart.
  return err == escaped_->errors.end() ? common::Status::Ok() : err->second;
}

}  // namespace tmpl
