// A project as TargetCtl uses it: from the host threads, from the workers of its debuggers and
// from the debuggers of other connections on the same project. The project answers from members
// it writes as it goes (the last location, the unit index made on first use, the address the
// variable queries work at), so every use of a project from this library is made under one lock:
// a whole query, with the address it works at set under the same hold, and never a call into the
// host (the lock order and the rules around it: Debugger.h). A project lives while anyone holds
// it: the registry, a debugger, a query by project id.
#pragma once

#include <memory>
#include <mutex>

class CProjectMngr;

namespace tc {

// The lock every use of a project takes (2 in the lock order of Debugger.h). The thread that
// holds it for a whole query may take it again for a part of it.
std::recursive_mutex& ProjectLock();

// A reference to a project (the project lives while one exists) whose every use holds the project
// lock for the length of its full expression: project->GetEntry(), or *project handed to a
// function taking CProjectMngr&.
class SharedProject {
 public:
  // The project, with the lock held while this lives.
  class Use {
   public:
    explicit Use(CProjectMngr* p) : lock_(ProjectLock()), p_(p) {}
    CProjectMngr* operator->() const { return p_; }
    operator CProjectMngr&() const { return *p_; }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    CProjectMngr* p_;
  };

  SharedProject() = default;
  SharedProject(std::shared_ptr<CProjectMngr> p) : p_(std::move(p)) {}  // NOLINT: held as its reference

  // The project without its lock, for the download alone: it calls back into the host and reads
  // only what stays as it is while the project is open.
  CProjectMngr* Unlocked() const { return p_.get(); }
  Use operator->() const { return Use(p_.get()); }
  Use operator*() const { return Use(p_.get()); }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const std::shared_ptr<CProjectMngr>& p) const { return p_ == p; }

 private:
  std::shared_ptr<CProjectMngr> p_;
};

}  // namespace tc
