// Where the cloud exchange plugs into the console. The console calls these
// at the fixed moments of its life; without them the counter tiles stay
// empty and Timer1 starts nothing.
#pragma once

#include <functional>

namespace manager {

class Forms;
class TmainForm;

struct CloudHooks {
  // On the user-interface thread before the start-up read: whether a cloud
  // address is set (in the site database of Forms::link()). When it says no, the console makes no start-up read and
  // starts no worker, and its counter tiles say the cloud is not set up.
  // Unset: the cloud counts as set up.
  std::function<bool()> configured;
  // On the user-interface thread once the console runs: starts the start-up
  // account read and returns at once; its answer fills the counter tiles
  // (TmainForm::ShowCloudCounters) or shows its boxes later, on the
  // user-interface thread, while the window stays usable meanwhile.
  std::function<void(TmainForm&)> startup_read;
  // On Timer1's only tick (Run_cloud): starts the cloud worker thread with a
  // copy of the console's settings (TmainForm::link()). The worker calls TmainForm::Update_mainform_info and
  // TmainForm::ShowCloudCountersFromWorker from its thread.
  std::function<void(TmainForm&)> run_cloud;
  // On the user-interface thread before the windows are destroyed: cuts
  // short a start-up read under way, asks the worker to end, and joins both.
  // Hand-overs they are blocked in are released with an error first, so this
  // may join safely.
  std::function<void()> stop;
};

// Fills forms.cloud. This default installs nothing; the cloud exchange
// provides its own definition.
void InstallCloudHooks(Forms& forms);

}  // namespace manager
