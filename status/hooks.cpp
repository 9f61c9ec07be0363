/*
 * Forwards each hook call to the installed OperatorHooks through one atomic pointer, and supplies
 * fixed answers while none is installed.
 */
#include "status/hooks.h"

#include <atomic>

namespace korvel {
namespace {
std::atomic<OperatorHooks*> installedHooks{nullptr};
}  // namespace

void InstallOperatorHooks(OperatorHooks* hooks) {
  // Ownership stays with the installer: nothing here deletes the hooks, and nullptr uninstalls
  // them.
  installedHooks.store(hooks);
}

void RequestRepaint() {
  if (OperatorHooks* hooks = installedHooks.load()) hooks->RequestRepaint();
}

void PostExit() {
  if (OperatorHooks* hooks = installedHooks.load()) hooks->PostExit();
}

MessageBoxAnswer ShowMessageBox(const char* text, const char* caption, MessageBoxKind kind) {
  if (OperatorHooks* hooks = installedHooks.load())
    return hooks->ShowMessageBox(text, caption, kind);
  return kind == MessageBoxKind::Question ? MessageBoxAnswer::No : MessageBoxAnswer::Ok;
}

}  // namespace korvel
