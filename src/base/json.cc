/*
 * Holds the program's JSON helpers: compact dumping, a nesting-depth pre-scan, plain and budgeted
 * parsing, and member lookups that answer null instead of throwing. The budgeted parse feeds the
 * library's SAX events through BudgetedBuilder. Every value-opening event spends one unit before
 * the library's own tree builder sees it. When the budget runs out, the builder records that and
 * answers false, which stops the parse, so the caller can tell "too many values" from "not JSON".
 */
#include "base/json.h"

namespace mv {

namespace {

// The library's own tree builder, with every value first taken from a budget;
// a handler answering false ends the parse there.
class BudgetedBuilder {
 public:
  // Exceptions are off, so a malformed text makes the tree builder answer false instead of
  // throwing.
  BudgetedBuilder(Json& root, std::size_t budget)
      : tree_(root, /*allow_exceptions_=*/false), left_(budget) {}

  bool null() { return take() && tree_.null(); }
  bool boolean(bool v) { return take() && tree_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return take() && tree_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return take() && tree_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    return take() && tree_.number_float(v, text);
  }
  bool string(Json::string_t& v) { return take() && tree_.string(v); }
  bool binary(Json::binary_t& v) { return take() && tree_.binary(v); }
  bool start_object(std::size_t n) { return take() && tree_.start_object(n); }
  // Keys and closing brackets spend nothing, so only values are counted. For example, [0,0,0]
  // takes four units.
  bool key(Json::string_t& k) { return tree_.key(k); }
  bool end_object() { return tree_.end_object(); }
  bool start_array(std::size_t n) { return take() && tree_.start_array(n); }
  bool end_array() { return tree_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return tree_.parse_error(at, token, e);
  }

  bool spent() const { return spent_; }

 private:
  // Spends one unit. With budget 3 on [0,0,0], the array and two zeros take 3, 2 and 1, and the
  // third zero finds 0 and sets spent_.
  bool take() {
    if (left_ == 0) {
      spent_ = true;
      return false;
    }
    --left_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  std::size_t left_;
  bool spent_ = false;
};

class JsonRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "json"; }
  std::string message(int value) const override {
    // Every value other than kTooManyValues reads as "not JSON".
    return static_cast<JsonRefusal>(value) == JsonRefusal::kTooManyValues ? "too many values"
                                                                          : "not JSON";
  }
};

}  // namespace

std::error_code make_error_code(JsonRefusal refusal) {
  static const JsonRefusalCategory kCategory;
  return {static_cast<int>(refusal), kCategory};
}

std::string dump_json(const Json& value) {
  // No indentation (-1) and no escaping of non-ASCII. Invalid UTF-8 is replaced instead of raising
  // an error.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Brackets inside strings are skipped by tracking quotes and backslash escapes. For example,
// "[\"[[\"]" reaches depth 1 only.
bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first bracket that goes past limit; with limit 2, "[[[" is refused at its
      // third bracket.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, a failed parse yields a discarded value, not a throw.
  Json v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Result<Json> parse_json_bounded(std::string_view text, std::size_t max_values) {
  Json root;
  BudgetedBuilder builder(root, max_values);
  if (Json::sax_parse(text, &builder)) return root;
  // spent() tells apart a parse the budget stopped from one the text itself broke.
  return error(builder.spent() ? JsonRefusal::kTooManyValues : JsonRefusal::kNotJson);
}

const Json* json_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // Returns a pointer into value, valid only while value lives unchanged.
  return it == value.end() ? nullptr : &*it;
}

const std::string* json_text_member(const Json& value, const char* key) {
  const Json* m = json_member(value, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

const std::string* json_text_member(const Json* value, const char* key) {
  return value != nullptr ? json_text_member(*value, key) : nullptr;
}

}  // namespace mv
