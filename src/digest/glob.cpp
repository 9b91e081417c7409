#include "digest/glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/io.h"
#include "common/path.h"
#include "common/utf8.h"

namespace ninesum {
namespace {

constexpr std::string_view kSpecialBytes = "*?[\\";

// One element, parsed once and then matched against every entry name of a
// directory.
class Element {
 public:
  // False when the element is malformed.
  bool Parse(std::string_view element);
  bool Matches(std::string_view name) const;

  bool empty() const { return empty_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Item {
    enum class Kind : uint8_t { kByte, kAnyChar, kClass };
    Kind kind;
    bool negated;         // kClass
    unsigned char byte;   // kByte
    uint32_t ranges_begin, ranges_end;  // kClass: its items in ranges_
  };
  // A maximal stretch of the element without an unescaped star outside a
  // class.
  struct Run {
    uint32_t items_begin, items_end;
    bool star_before;
    bool literal;          // bytes only: matched as one string
    std::string bytes;     // when literal
  };

  bool ParseClass(std::string_view element, size_t& pos, Item& item);
  bool ParseClassChar(std::string_view element, size_t& pos, char32_t& c);
  // The end of the run when it fits at `pos`, else npos.
  size_t Fit(const Run& run, std::string_view name, size_t pos) const;
  // Places a run at its first fit, for good; false when it cannot be taken.
  bool Place(const Run& run, bool last, std::string_view name,
             size_t& pos) const;

  std::vector<Item> items_;
  std::vector<Range> ranges_;
  std::vector<Run> runs_;
  bool trailing_star_ = false;
  bool empty_ = true;
};

bool Element::ParseClassChar(std::string_view element, size_t& pos,
                             char32_t& c) {
  if (pos >= element.size() || element[pos] == '-' || element[pos] == ']') {
    return false;
  }
  if (element[pos] == '\\' && ++pos >= element.size()) return false;
  const DecodedChar decoded = DecodeUtf8(element, pos);
  if (!decoded.valid) return false;
  c = decoded.code_point;
  pos += decoded.length;
  return true;
}

bool Element::ParseClass(std::string_view element, size_t& pos, Item& item) {
  // `pos` is just after the "[".
  item.kind = Item::Kind::kClass;
  item.negated = pos < element.size() && element[pos] == '^';
  if (item.negated) ++pos;
  item.ranges_begin = static_cast<uint32_t>(ranges_.size());
  for (;;) {
    if (pos < element.size() && element[pos] == ']' &&
        ranges_.size() > item.ranges_begin) {
      ++pos;
      break;
    }
    Range range{};
    if (!ParseClassChar(element, pos, range.first)) return false;
    range.last = range.first;
    if (pos < element.size() && element[pos] == '-') {
      ++pos;
      if (!ParseClassChar(element, pos, range.last)) return false;
    }
    ranges_.push_back(range);
  }
  item.ranges_end = static_cast<uint32_t>(ranges_.size());
  return true;
}

bool Element::Parse(std::string_view element) {
  items_.clear();
  ranges_.clear();
  runs_.clear();
  trailing_star_ = false;
  empty_ = element.empty();
  bool star_pending = false;
  bool in_run = false;
  size_t pos = 0;
  while (pos < element.size()) {
    const char c = element[pos];
    if (c == '*') {
      in_run = false;
      star_pending = true;
      ++pos;
      continue;
    }
    Item item{Item::Kind::kByte, false, 0, 0, 0};
    if (c == '\\') {
      if (pos + 1 >= element.size()) return false;
      item.byte = static_cast<unsigned char>(element[pos + 1]);
      pos += 2;
    } else if (c == '?') {
      item.kind = Item::Kind::kAnyChar;
      ++pos;
    } else if (c == '[') {
      ++pos;
      if (!ParseClass(element, pos, item)) return false;
    } else {
      item.byte = static_cast<unsigned char>(c);
      ++pos;
    }
    if (!in_run) {
      const auto at = static_cast<uint32_t>(items_.size());
      runs_.push_back(Run{at, at, star_pending, true, {}});
      star_pending = false;
      in_run = true;
    }
    Run& run = runs_.back();
    items_.push_back(item);
    run.items_end = static_cast<uint32_t>(items_.size());
    if (item.kind != Item::Kind::kByte) {
      run.literal = false;
    } else {
      run.bytes += static_cast<char>(item.byte);
    }
  }
  trailing_star_ = star_pending;
  return true;
}

size_t Element::Fit(const Run& run, std::string_view name, size_t pos) const {
  for (uint32_t i = run.items_begin; i < run.items_end; ++i) {
    if (pos >= name.size()) return std::string_view::npos;
    const Item& item = items_[i];
    if (item.kind == Item::Kind::kByte) {
      if (static_cast<unsigned char>(name[pos]) != item.byte) {
        return std::string_view::npos;
      }
      ++pos;
      continue;
    }
    const DecodedChar c = DecodeUtf8(name, pos);
    if (item.kind == Item::Kind::kClass) {
      bool covered = false;
      for (uint32_t r = item.ranges_begin; r < item.ranges_end && !covered;
           ++r) {
        covered = ranges_[r].first <= c.code_point &&
                  c.code_point <= ranges_[r].last;
      }
      if (covered == item.negated) return std::string_view::npos;
    }
    pos += c.length;
  }
  return pos;
}

bool Element::Place(const Run& run, bool last, std::string_view name,
                    size_t& pos) const {
  if (run.literal) {
    // A run of bytes fits wherever its bytes stand, and always ends its
    // own length later: the same first position as trying each in turn.
    const size_t length = run.bytes.size();
    size_t at;
    if (last) {
      if (name.size() - pos < length) return false;
      at = name.size() - length;
      if (at != pos && !run.star_before) return false;
      if (name.compare(at, length, run.bytes) != 0) return false;
    } else if (run.star_before) {
      at = name.find(run.bytes, pos);
      if (at == std::string_view::npos) return false;
    } else {
      if (name.compare(pos, length, run.bytes) != 0) return false;
      at = pos;
    }
    pos = at + length;
    return true;
  }
  for (size_t at = pos;; ++at) {
    const size_t end = Fit(run, name, at);
    if (end != std::string_view::npos && (!last || end == name.size())) {
      pos = end;  // final: never moved again
      return true;
    }
    if (!run.star_before || at >= name.size()) return false;
  }
}

bool Element::Matches(std::string_view name) const {
  if (empty_) return false;
  size_t pos = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const bool last = i + 1 == runs_.size() && !trailing_star_;
    if (!Place(runs_[i], last, name, pos)) return false;
  }
  return trailing_star_ || pos == name.size();
}

bool NeverADirectory(unsigned char type) {
  return type == DT_REG || type == DT_FIFO || type == DT_CHR ||
         type == DT_BLK || type == DT_SOCK;
}

// Appends "D/name", cleaned, for each entry name of D that matches E.
// With `directories_only`, entries whose type the directory reports as
// anything but a directory or a link are left out: they are listed next
// and would contribute nothing. Returns the failure that stops the run (see
// FileList), or nothing.
DigestError List(const std::string& directory, const Element& element,
                 bool directories_only, std::vector<std::string>& out) {
  if (element.empty()) return {};  // it matches no name
  // O_DIRECTORY makes the open itself the examination (links followed,
  // must be a directory), in one system call.
  const Descriptor dir =
      OpenPath(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Missing, no directory, closed to us: nothing from it.
  if (dir.get() < 0) return ShortOfResources(directory);

  // D is cleaned once; each name, being one element that is neither "."
  // nor "..", then only adds itself: the same text as cleaning D/name.
  std::string prefix = CleanPath(directory);
  if (prefix == ".") {
    prefix.clear();
  } else if (prefix != "/") {
    prefix += '/';
  }

  // One buffer for the whole run (one thread, one directory at a time),
  // made when the first directory is listed.
  static const ReadBuffer buffer(size_t{256} << 10);
  const char* const bytes = buffer.data();
  for (;;) {
    const ssize_t n = RetryInterrupted(
        [&] { return getdents64(dir.get(), buffer.data(), buffer.size()); });
    if (n <= 0) break;  // the end, or a failure: keep what was read
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(bytes + offset);
      offset += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (directories_only && NeverADirectory(entry->d_type)) continue;
      if (!element.Matches(name)) continue;
      std::string& path = out.emplace_back();
      path.reserve(prefix.size() + name.size());
      path += prefix;
      path += name;
    }
  }
  return {};
}

}  // namespace

bool ElementWellFormed(std::string_view element) {
  return Element().Parse(element);
}

bool MatchName(std::string_view element, std::string_view name) {
  Element parsed;
  return parsed.Parse(element) && parsed.Matches(name);
}

FileList ExpandPattern(std::string_view argument, int level) {
  level = std::max(level, 0);
  if (level >= kMaxNesting) return {};
  // No name holds a NUL byte, and a C path would stop at it.
  if (argument.find('\0') != std::string_view::npos) return {};

  const size_t special = argument.find_first_of(kSpecialBytes);
  if (special == std::string_view::npos) {
    struct stat status;
    std::string path(argument);
    if (lstat(path.c_str(), &status) != 0) return {{}, ShortOfResources(path)};
    return {{std::move(path)}, {}};
  }

  // The elements before the first one with a special byte hold no "[" or
  // "\", so they are well formed and make up a directory part that is
  // listed as typed. Each later element is one nesting level. The loop
  // takes them left to right: it lists each path that the element before
  // gave (at first the directory part) and keeps the names that match,
  // before the last element only those that may be directories. A loop,
  // since recursing would need a stack as deep as the pattern.
  const size_t first = argument.rfind('/', special) + 1;  // npos + 1 == 0
  const std::string_view rest = argument.substr(first);
  const size_t deeper = static_cast<size_t>(
      std::count(rest.begin(), rest.end(), '/'));
  if (deeper >= static_cast<size_t>(kMaxNesting - level)) return {};

  std::vector<Element> elements(deeper + 1);
  size_t start = 0;
  for (Element& element : elements) {
    const size_t slash = std::min(rest.find('/', start), rest.size());
    if (!element.Parse(rest.substr(start, slash - start))) return {};
    start = slash + 1;
  }

  std::vector<std::string> paths;
  if (first == 0) {
    paths.emplace_back(".");
  } else if (first == 1) {
    paths.emplace_back("/");
  } else {
    paths.emplace_back(argument.substr(0, first - 1));
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    std::vector<std::string> matches;
    const bool directories_only = i + 1 < elements.size();
    for (const std::string& directory : paths) {
      if (DigestError error =
              List(directory, elements[i], directories_only, matches)) {
        return {{}, std::move(error)};
      }
    }
    if (matches.empty()) return {};
    paths = std::move(matches);
  }
  return {std::move(paths), {}};
}

FileList GetFileList(const std::vector<std::string>& arguments) {
  std::vector<std::string> list;
  for (const std::string& argument : arguments) {
    FileList expanded = ExpandPattern(argument, 0);
    if (expanded.error) return expanded;
    std::vector<std::string>& paths = expanded.paths;
    if (list.empty()) {
      list = std::move(paths);
    } else {
      list.insert(list.end(), std::make_move_iterator(paths.begin()),
                  std::make_move_iterator(paths.end()));
    }
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned char, and a proper prefix first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return {std::move(list), {}};
}

}  // namespace ninesum
