/*
 * Starts named threads on pthreads and ties each to an owner. start_thread wraps the body in an
 * entry that records the thread's name and catches panics, then has the factory create the OS
 * thread, which receives the entry in a heap-allocated Start and frees it. The returned Thread
 * keeps the stop source and the OS handle. Destroying it or assigning over it requests a stop and
 * then joins, so a body that ignores its token keeps the owner waiting.
 */
#include "core/thread/thread.h"

#include <pthread.h>

#include <exception>

#include "core/error/error.h"
#include "core/error/panic.h"
#include "core/log/log.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

constexpr std::string_view kTarget = "noru::thread";
constexpr std::size_t kMaxOsNameBytes = 15;  // Linux: 16 bytes with the terminating NUL

// Filled by the entry in start_thread; stays empty on threads started any other way.
thread_local std::string t_current_name;

class PosixThread final : public OsThread {
 public:
  explicit PosixThread(pthread_t id) : id_(id) {}
  ~PosixThread() override {
    if (is_owned_) pthread_detach(id_);
  }

  void join() override {
    if (!is_owned_) return;
    // Cleared first, so the destructor cannot detach an id that was already joined or detached.
    is_owned_ = false;
    // A thread dropping its own handle cannot wait for itself.
    if (pthread_equal(id_, pthread_self())) {
      NORU_ERROR(kTarget, "thread `{}` tried to join itself; detaching it", t_current_name);
      pthread_detach(id_);
      return;
    }
    pthread_join(id_, nullptr);
  }

  void detach() override {
    if (!is_owned_) return;
    is_owned_ = false;
    pthread_detach(id_);
  }

 private:
  pthread_t id_;
  bool is_owned_ = true;
};

struct Start {
  std::string os_name;
  std::function<void()> entry;
};

void* run_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // The name fits because create cut it to kMaxOsNameBytes; the call rejects longer ones.
  pthread_setname_np(pthread_self(), start->os_name.c_str());
  start->entry();
  return nullptr;
}

struct AttrDestroy {
  void operator()(pthread_attr_t* attr) const { pthread_attr_destroy(attr); }
};

class PosixThreadFactory final : public ThreadFactory {
 public:
  Result<std::unique_ptr<OsThread>> create(const std::string& name, const ThreadOptions& options,
                                           std::function<void()> entry) override {
    pthread_attr_t attr_storage;
    if (int rc = pthread_attr_init(&attr_storage); rc != 0)
      return fail(ErrorKind::Unavailable, os_error_text(rc));
    // Covers each return below. It comes after the init check because only initialised attributes
    // may be destroyed.
    std::unique_ptr<pthread_attr_t, AttrDestroy> attr(&attr_storage);
    if (options.stack_size) {
      if (int rc = pthread_attr_setstacksize(attr.get(), *options.stack_size); rc != 0)
        return fail(ErrorKind::InvalidInput, os_error_text(rc));
    }
    // This frame owns the Start until pthread_create succeeds, so a failure frees the entry too.
    auto start =
        std::make_unique<Start>(Start{std::string(os_thread_name(name)), std::move(entry)});
    pthread_t id{};
    if (int rc = pthread_create(&id, attr.get(), run_start, start.get()); rc != 0)
      return fail(ErrorKind::Unavailable, os_error_text(rc));
    start.release();  // the new thread owns it now
    return std::make_unique<PosixThread>(id);
  }
};

}  // namespace

ThreadFactory& default_thread_factory() {
  static PosixThreadFactory factory;  // stateless: shared by the whole process
  return factory;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Stop comes before join, because the old body may run until its token is set.
    request_stop();
    join();
    name_ = std::move(other.name_);
    stop_ = std::move(other.stop_);
    os_thread_ = std::move(other.os_thread_);
  }
  return *this;
}

Thread::~Thread() {
  if (!os_thread_) return;
  request_stop();
  join();
}

void Thread::join() {
  if (!os_thread_) return;
  os_thread_->join();
  os_thread_.reset();
}

void Thread::detach() {
  if (!os_thread_) return;
  os_thread_->detach();
  os_thread_.reset();
}

Result<Thread> start_thread(ThreadFactory& threads, std::string name,
                            std::function<void(std::stop_token)> body, ThreadOptions options) {
  std::stop_source stop;
  auto entry = [name, body = std::move(body), token = stop.get_token()] {
    t_current_name = name;
    // A panic ends as a log line here instead of unwinding out of run_start.
    if (auto what = catch_panic([&] { body(token); }))
      NORU_ERROR(kTarget, "thread `{}` panicked: {}", name, *what);
  };
  auto os_thread = NORU_TRY(threads.create(name, options, std::move(entry)));
  return Thread(std::move(name), std::move(stop), std::move(os_thread));
}

const std::string& current_thread_name() { return t_current_name; }

// Fourteen letters and a three-byte character make 17 bytes and are cut to 14, not to 15 with a
// split character.
std::string_view os_thread_name(std::string_view name) {
  return utf::prefix_at_boundary(name, kMaxOsNameBytes);
}

}  // namespace noru
