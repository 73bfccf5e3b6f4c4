/*
 * Turns a request URL into an opened file on one worker thread and hands the answer back through
 * the caller's post function. A request's id is entered in the live set before its job is queued;
 * the worker resolves the path, opens the file and posts the answer, and the posted step erases
 * the id before delivering, so one id is delivered at most once. Jobs hold the configuration
 * strongly but the live set weakly, so a job that outlasts the handler can still finish and its
 * answer is dropped.
 */
#include "quicklook/scheme_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "quicklook/paths.h"
#include "support/mime_types.h"
#include "support/percent.h"
#include "support/unicode.h"

namespace vexaro::quicklook {
namespace {

// What a URL path may hold as it is: unreserved characters, sub-delimiters, ":" and "@".
bool path_safe(unsigned char c) {
  // This test ignores the locale, so every byte of a multi-byte UTF-8 character counts as unsafe
  // and is escaped.
  if (g_ascii_isalnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The URL's path as the request carries it, decoded once.
std::string once_decoded_path(std::string_view uri) {
  std::string raw = url_path(uri);
  if (auto decoded = remove_percent_encoding(raw)) return std::move(*decoded);
  return raw;
}

// Opens the file to send it. Opened without blocking so a FIFO in the way cannot hold up
// the reading thread, and only a regular file is sent; its length is the one it has now.
std::shared_ptr<OpenedFile> open_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  // Checking the descriptor rather than the path ties type and length to the file that will be
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_shared<OpenedFile>(OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), path});
}

}  // namespace

std::string previewed_file_url(const std::string& file_path) {
  std::string url(kRootUrl);
  url.append(kPreviewedPrefix.substr(1));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : last_component(file_path)) {
    if (path_safe(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  return url;
}

std::string url_path(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = uri.substr(colon + 1);
  if (starts_with(rest, "//")) {
    const auto path_start = rest.find_first_of("/?#", 2);
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

std::optional<std::string> remove_percent_encoding(std::string_view text) {
  auto decoded = percent_decode_strict(text);
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

std::string decoded_request_path(std::string_view uri) {
  std::string once = once_decoded_path(uri);
  // "%2520" becomes "%20" and then a space. A name such as "100%.ply", sent as "100%25.ply", has a
  // broken escape after the first pass, so that first result is kept.
  if (auto twice = remove_percent_encoding(once)) return std::move(*twice);
  return once;
}

std::optional<Resolved> resolve(std::string_view uri, const std::string& bundle_root,
                                const std::string& previewed_file) {
  const std::string path = decoded_request_path(uri);
  // A NUL would cut the path short at the system call and name another file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // This comes before the path is standardized, so whatever follows the prefix is ignored and
  // cannot select another file.
  if (starts_with(path, kPreviewedPrefix)) return Resolved{previewed_file, std::string(OCTET_STREAM)};

  const std::string relative = (path.empty() || path == "/") ? "index.html" : path.substr(1);
  const std::string full = standardize_path(bundle_root + "/" + relative);
  // The added "/" keeps siblings out: with the root "/opt/player", "/opt/player2/x" must not pass.
  // The root itself passes here and is turned down below as a directory.
  if (full != bundle_root && !starts_with(full, bundle_root + "/")) return std::nullopt;

  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return Resolved{full, mime_for_lowercase_extension(lowercase(path_extension(full)))};
}

// --- The handler -------------------------------------------------------------------------

struct SchemeHandler::Config {
  std::string bundle_root;
  std::string previewed_file;
  std::shared_ptr<Log> log;
  Post post;
};

struct SchemeHandler::Live {
  std::mutex mutex;
  std::set<TaskId> tasks;
  Deliver deliver;
};

struct SchemeHandler::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  bool busy = false;
  std::thread thread;

  static void run(const std::shared_ptr<Worker>& self) {
    pthread_setname_np(pthread_self(), "quicklook-files");
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
      // Stopping wins over queued jobs, so nothing new is read once the handler is going away.
      if (self->stopping) return;
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      self->busy = true;
      lock.unlock();
      job();
      // Releases what the job captured while the lock is not held.
      job = nullptr;
      lock.lock();
      self->busy = false;
    }
  }
};

SchemeHandler::SchemeHandler(std::string bundle_root, std::string previewed_file, std::shared_ptr<Log> log,
                             Post post, Deliver deliver)
    : config_(std::make_shared<Config>(
          Config{standardize_path(bundle_root), std::move(previewed_file), std::move(log), std::move(post)})),
      live_(std::make_shared<Live>()),
      worker_(std::make_shared<Worker>()) {
  // The thread starts last, once the state it and its jobs use is in place. It shares ownership of
  // the worker, so a detached thread still has its mutex and queue.
  live_->deliver = std::move(deliver);
  worker_->thread = std::thread([worker = worker_] { Worker::run(worker); });
}

SchemeHandler::~SchemeHandler() {
  live_.reset();  // answers still on their way find nothing to deliver to
  bool idle = false;
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
    worker_->jobs.clear();
    // Read under the same lock that sets stopping: a worker that is idle now cannot take another
    // job, so joining it is quick.
    idle = !worker_->busy;
  }
  worker_->wake.notify_all();
  // A read stuck on a dead file system must not hold up the exit: a busy worker finishes
  // on its own (its answer is dropped) and ends.
  if (idle)
    worker_->thread.join();
  else
    worker_->thread.detach();
}

void SchemeHandler::start(TaskId id, const char* uri) {
  {
    std::lock_guard lock(live_->mutex);
    live_->tasks.insert(id);
  }
  const std::weak_ptr<Live> live = live_;
  // Building a std::string from null is undefined, so this case is answered without a job. It
  // still goes through post, like any other answer.
  if (!uri) {
    SchemeAnswer failed;
    failed.kind = SchemeAnswer::Kind::Failure;
    failed.failure = "A request arrived with no URL.";
    answer(*config_, live, id, std::move(failed));
    return;
  }
  submit([config = config_, live, id, uri = std::string(uri)] { serve(*config, live, id, uri); });
}

void SchemeHandler::stop(TaskId id) {
  // A job already queued is not removed; it may still open the file, and its answer is dropped
  // when the id is no longer found.
  std::lock_guard lock(live_->mutex);
  live_->tasks.erase(id);
}

void SchemeHandler::submit(std::function<void()> job) {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->jobs.push_back(std::move(job));
  }
  worker_->wake.notify_one();
}

void SchemeHandler::serve(const Config& config, const std::weak_ptr<Live>& live, TaskId id, const std::string& uri) {
  // Only saves work; the check that decides delivery is in the posted step.
  if (live.expired()) return;
  const std::string shown_path = once_decoded_path(uri);
  SchemeAnswer result;
  const auto resolved = resolve(uri, config.bundle_root, config.previewed_file);
  if (!resolved) {
    config.log->trace("404 " + shown_path);
  } else if (auto file = open_file(resolved->path); !file) {
    config.log->trace("Unreadable: " + resolved->path);
  } else {
    config.log->trace("200 " + shown_path + " (" + std::to_string(file->length) + " bytes, " + resolved->mime_type +
                      ")");
    result.kind = SchemeAnswer::Kind::File;
    result.content_type = resolved->mime_type;
    result.file = std::move(file);
  }
  answer(config, live, id, std::move(result));
}

void SchemeHandler::answer(const Config& config, const std::weak_ptr<Live>& live, TaskId id, SchemeAnswer result) {
  // std::function needs a copyable callable. The file is held by shared_ptr, so copies of the
  // answer share one open file.
  config.post([live, id, result = std::move(result)] {
    const auto handler = live.lock();
    if (!handler) return;
    bool was_live = false;
    {
      std::lock_guard lock(handler->mutex);
      was_live = handler->tasks.erase(id) > 0;
    }
    // Called without the lock, so deliver may itself call start() or stop() without deadlocking on
    // the mutex.
    if (was_live) handler->deliver(id, result);
  });
}

}  // namespace vexaro::quicklook
