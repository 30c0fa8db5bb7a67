/*
 * Fills three of the four cloud hooks with closures over one shared CloudExchange, so the start-up
 * read, the worker and the stop act on the same object, which lives as long as a hook holds it.
 * The fourth hook only reads the settings.
 */
#include "manager/gui/cloud_hooks.h"

#include <functional>
#include <memory>
#include <utility>

#include "common/text.h"
#include "manager/core/cloud/cloud_exchange.h"
#include "manager/core/cloud/cloud_settings.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"

namespace manager {

namespace {

// Each callback holds the form by reference, so the exchange must be stopped before the form goes.
CloudConsole ConsoleOf(TmainForm& m) {
  return CloudConsole{[&m](CloudCounters c) { m.ShowCloudCounters(c); },
                      [&m](CloudCounters c) { return m.ShowCloudCountersFromWorker(c); },
                      [&m] { return m.Update_mainform_info(); },
                      [&m](std::function<void()> fn) { return m.RunOnUiThread(std::move(fn)); }};
}

}  // namespace

void InstallCloudHooks(Forms& forms) {
  auto exchange = std::make_shared<CloudExchange>();
  // A settings row that cannot be read counts as set up: the start-up read
  // then says what is wrong.
  forms.cloud.configured = [&forms] {
    auto s = ReadCloudSettings(forms.link());
    // A host of blanks alone counts as not set up.
    return !s.ok() || !common::TrimWhitespace(s->host).empty();
  };
  forms.cloud.startup_read = [exchange](TmainForm& m) { exchange->StartupRead(m.link(), ConsoleOf(m)); };
  forms.cloud.run_cloud = [exchange](TmainForm& m) { exchange->Start(m.link(), ConsoleOf(m)); };
  forms.cloud.stop = [exchange] { exchange->Stop(); };
}

}  // namespace manager
