/*
 * Tells PostgreSQL URLs from file names, finds passwords written into a URL and masks them for
 * display. The helpers work on offsets into the original string, which the public functions use
 * either to refuse the URL or to cut the password out. Those offsets hold only for text that
 * isPostgresUrl accepts, so the public functions test that first.
 */
#include "store/location.hpp"

#include <vector>

#include "common/log_escape.hpp"

namespace qvo::store {

namespace {

constexpr const char* kPasswordHint =
    "; keep the password in ~/.pgpass (or the file PGPASSFILE names) or in a connection service "
    "file (PGSERVICEFILE, ?service=NAME), and leave it out of the URL";

struct UrlParts {
  size_t authority_start = 0;
  size_t authority_end = 0;
  size_t query_start = std::string::npos;  // after '?'
};

UrlParts partsOf(const std::string& url) {
  UrlParts p;
  p.authority_start = url.find("://") + 3;
  p.authority_end = url.find_first_of("/?#", p.authority_start);
  if (p.authority_end == std::string::npos) p.authority_end = url.size();
  const size_t q = url.find('?', p.authority_start);
  if (q != std::string::npos) p.query_start = q + 1;
  return p;
}

// The span of the password inside the authority ("user:PASSWORD@host"), if any.
std::optional<std::pair<size_t, size_t>> authorityPassword(const std::string& url,
                                                           const UrlParts& p) {
  const std::string_view authority(url.data() + p.authority_start,
                                   p.authority_end - p.authority_start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // The search stops at the last '@', so the colon of a port or an IPv6 host does not count. An
  // empty password ("u:@h") still gives a span, of length zero.
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{p.authority_start + colon + 1, p.authority_start + at};
}

// The spans of every "password=..." value of the query.
std::vector<std::pair<size_t, size_t>> queryPasswords(const std::string& url, const UrlParts& p) {
  std::vector<std::pair<size_t, size_t>> spans;
  if (p.query_start == std::string::npos) return spans;
  size_t start = p.query_start;
  const size_t end = std::min(url.find('#', start), url.size());
  while (start < end) {
    size_t amp = std::min(url.find('&', start), end);
    const std::string_view pair(url.data() + start, amp - start);
    if (pair.starts_with("password=")) spans.emplace_back(start + 9, amp);
    start = amp + 1;
  }
  return spans;
}

}  // namespace

bool isPostgresUrl(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::optional<std::string> passwordProblem(const std::string& location) {
  if (!isPostgresUrl(location)) return std::nullopt;
  const UrlParts p = partsOf(location);
  if (authorityPassword(location, p) || !queryPasswords(location, p).empty())
    return "the store's URL holds a password" + std::string(kPasswordHint);
  return std::nullopt;
}

std::string shownLocation(const std::string& location) {
  if (!isPostgresUrl(location)) return log::controlsEscaped(location);
  const UrlParts p = partsOf(location);
  auto spans = queryPasswords(location, p);
  if (auto a = authorityPassword(location, p)) spans.insert(spans.begin(), *a);
  std::string shown;
  size_t from = 0;
  for (const auto& [start, end] : spans) {
    shown += location.substr(from, start - from) + "***";
    from = end;
  }
  shown += location.substr(from);
  return log::controlsEscaped(shown);
}

std::filesystem::path defaultStoreFor(const std::filesystem::path& run_dir) {
  std::filesystem::path dir = run_dir.lexically_normal();
  // Here parent_path removes just the trailing slash; without this step the store would land
  // inside the run directory.
  if (!dir.has_filename()) dir = dir.parent_path();  // "runs/r1/"
  std::filesystem::path parent = dir.parent_path();
  if (parent.empty()) parent = ".";
  return parent / kDefaultStoreName;
}

std::filesystem::path defaultStore() {
  return std::filesystem::path("qvo_runs") / kDefaultStoreName;
}

}  // namespace qvo::store
