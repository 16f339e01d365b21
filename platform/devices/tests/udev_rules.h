// A small reader and evaluator of udev rules, for checking the backend's rules file without a
// device: it applies the rules to a device recorded as `udevadm info -q property` followed by
// `udevadm info -a` print (its properties, then the device and each parent with their keys and
// attributes), as udev would apply them. It knows the keys the rules file uses; a rule with any
// other key, or a line it cannot read, is an error, so that no rule is passed over unread.
//
// Matching as udev does: KERNEL, SUBSYSTEM, DRIVER, ATTR{..} and ENV{..} look at the device
// itself; KERNELS, SUBSYSTEMS, DRIVERS and ATTRS{..} at the device or one of its parents, all of
// a rule's such keys at the same one. Values are shell patterns ('*', '?', '[..]', '|' between
// alternatives); an attribute's trailing white space is ignored unless the pattern ends in some,
// and an attribute the device does not have matches neither "==" nor "!=".
#pragma once

#include <fnmatch.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace udev_check {

struct Device {
  std::map<std::string, std::string> keys;   // KERNEL, SUBSYSTEM, DRIVER (without the trailing S)
  std::map<std::string, std::string> attrs;
};

struct Recording {
  std::map<std::string, std::string> env;
  std::vector<Device> chain;  // the device, then its parents upwards
};

struct Key {
  std::string name;  // KERNEL, KERNELS, ATTR, ATTRS, ENV, MODE, ...
  std::string attr;  // the name in braces
  std::string op;
  std::string value;
};

struct Rule {
  int line = 0;
  std::vector<Key> keys;
};

struct Outcome {
  std::optional<std::string> mode, group;
  std::set<std::string> tags;
  std::vector<int> lines;  // the rules that matched
};

inline Recording read_recording(const std::string& text) {
  Recording r;
  std::istringstream in(text);
  static const std::regex kEnv(R"re(E: ([A-Za-z_0-9]+)=(.*))re");
  static const std::regex kKey(R"re(\s+([A-Z]+)(\{([^}]*)\})?=="(.*)")re");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, kEnv)) {
      r.env[m[1]] = m[2];
    } else if (line.find("looking at ") != std::string::npos) {
      r.chain.emplace_back();
    } else if (!r.chain.empty() && std::regex_match(line, m, kKey)) {
      std::string name = m[1];
      if (name == "ATTR" || name == "ATTRS") {
        r.chain.back().attrs[m[3]] = m[4];
      } else {
        if (name.back() == 'S') name.pop_back();
        r.chain.back().keys[name] = m[4];
      }
    }
  }
  return r;
}

inline std::vector<Rule> read_rules(const std::string& text, std::string* error) {
  static const std::set<std::string> kMatchKeys{"KERNEL", "SUBSYSTEM", "DRIVER", "ATTR", "ENV",
                                                "KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS"};
  static const std::set<std::string> kAssignKeys{"MODE", "GROUP", "TAG"};
  static const std::regex kKey(R"re(\s*([A-Z_]+)(\{([^}]*)\})?(==|!=|\+=|:=|=)"([^"]*)"\s*(,|$))re");
  std::vector<Rule> rules;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    Rule rule{number, {}};
    for (auto at = line.cbegin(); at != line.cend();) {
      std::smatch m;
      if (!std::regex_search(at, line.cend(), m, kKey, std::regex_constants::match_continuous)) {
        *error = "line " + std::to_string(number) + ": cannot read \"" + std::string(at, line.cend()) + "\"";
        return {};
      }
      Key k{m[1], m[3], m[4], m[5]};
      const bool match = k.op == "==" || k.op == "!=";
      if (!(match ? kMatchKeys : kAssignKeys).contains(k.name)) {
        *error = "line " + std::to_string(number) + ": key " + k.name + " with " + k.op + " is not known here";
        return {};
      }
      rule.keys.push_back(std::move(k));
      at = m[0].second;
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

inline bool pattern_matches(const std::string& pattern, std::string value) {
  if (!pattern.empty() && pattern.back() != ' ') {
    value.erase(value.find_last_not_of(" \t\n") + 1);
  }
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = pattern.find('|', begin);
    if (fnmatch(pattern.substr(begin, bar - begin).c_str(), value.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    begin = bar + 1;
  }
}

// A match key against one device; `env` for ENV keys.
inline bool key_matches(const Key& k, const Device& d, const std::map<std::string, std::string>& env) {
  std::string value;  // a property or key that is not there reads as empty
  if (k.name == "ENV") {
    if (const auto it = env.find(k.attr); it != env.end()) value = it->second;
  } else if (k.name == "ATTR" || k.name == "ATTRS") {
    // An attribute that is not there matches neither way.
    const auto it = d.attrs.find(k.attr);
    if (it == d.attrs.end()) return false;
    value = it->second;
  } else {
    std::string name = k.name;
    if (name.back() == 'S') name.pop_back();
    if (const auto it = d.keys.find(name); it != d.keys.end()) value = it->second;
  }
  return pattern_matches(k.value, value) == (k.op == "==");
}

inline bool is_parent_key(const Key& k) {
  return k.name == "KERNELS" || k.name == "SUBSYSTEMS" || k.name == "DRIVERS" || k.name == "ATTRS";
}

inline bool rule_matches(const Rule& rule, const Recording& r) {
  if (r.chain.empty()) return false;
  for (const Key& k : rule.keys) {
    if ((k.op == "==" || k.op == "!=") && !is_parent_key(k) && !key_matches(k, r.chain[0], r.env)) return false;
  }
  bool parent_keys = false;
  for (const Key& k : rule.keys) parent_keys = parent_keys || is_parent_key(k);
  if (!parent_keys) return true;
  for (const Device& d : r.chain) {
    bool all = true;
    for (const Key& k : rule.keys) {
      if (is_parent_key(k) && !key_matches(k, d, r.env)) all = false;
    }
    if (all) return true;
  }
  return false;
}

inline Outcome apply_rules(const std::vector<Rule>& rules, const Recording& r) {
  Outcome o;
  for (const Rule& rule : rules) {
    if (!rule_matches(rule, r)) continue;
    o.lines.push_back(rule.line);
    for (const Key& k : rule.keys) {
      if (k.name == "MODE") o.mode = k.value;
      if (k.name == "GROUP") o.group = k.value;
      if (k.name == "TAG") {
        if (k.op != "+=") o.tags.clear();
        o.tags.insert(k.value);
      }
    }
  }
  return o;
}

}  // namespace udev_check
