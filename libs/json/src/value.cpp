#include "torvane/json/value.hpp"

namespace torvane::json {

Value::Value(std::int64_t n) {
  if (n >= 0) {
    v_ = Number{Number::Kind::UnsignedInteger, static_cast<std::uint64_t>(n), 0, 0};
  } else {
    v_ = Number{Number::Kind::SignedInteger, 0, n, 0};
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  const auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

namespace {

Result<void, Error> read_array(Reader& reader, Value::Array& out) {
  bool first = true;
  for (;;) {
    TORVANE_TRY(const bool more, reader.next_element(first));
    if (!more) return {};
    TORVANE_TRY_VOID(Codec<Value>::read(reader, out.emplace_back()));
  }
}

Result<void, Error> read_object(Reader& reader, Value::Object& out) {
  bool first = true;
  for (;;) {
    TORVANE_TRY(const bool more, reader.next_key(first));
    if (!more) return {};
    TORVANE_TRY(const std::string_view key_text, reader.parse_string());
    std::string key(key_text);
    TORVANE_TRY_VOID(reader.colon());
    Value value;
    TORVANE_TRY_VOID(Codec<Value>::read(reader, value));
    out.insert_or_assign(std::move(key), std::move(value));
  }
}

Value from_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UnsignedInteger: return Value(n.u);
    case Number::Kind::SignedInteger: return Value(n.i);
    case Number::Kind::Floating: break;
  }
  return Value(n.f);
}

}  // namespace

Result<void, Error> Codec<Value>::read(Reader& reader, Value& out) {
  const int c = reader.peek_after_whitespace();
  switch (c) {
    case -1: return fail(reader.peek_error(message::EOF_VALUE));
    case 'n':
      reader.eat();
      TORVANE_TRY_VOID(reader.parse_ident("ull"));
      out = Value();
      return {};
    case 't':
    case 'f': {
      bool b = false;
      TORVANE_TRY_VOID(Codec<bool>::read(reader, b));
      out = Value(b);
      return {};
    }
    case '"': {
      reader.eat();
      TORVANE_TRY(const std::string_view text, reader.parse_string());
      out = Value(text);
      return {};
    }
    case '[': {
      TORVANE_TRY_VOID(reader.enter());
      Value::Array array;
      TORVANE_TRY_VOID(read_array(reader, array));
      reader.leave();
      TORVANE_TRY_VOID(reader.end_array());
      out = Value(std::move(array));
      return {};
    }
    case '{': {
      TORVANE_TRY_VOID(reader.enter());
      Value::Object object;
      TORVANE_TRY_VOID(read_object(reader, object));
      reader.leave();
      TORVANE_TRY_VOID(reader.end_object());
      out = Value(std::move(object));
      return {};
    }
    default: break;
  }
  if (c != '-' && !(c >= '0' && c <= '9')) return fail(reader.peek_error(message::EXPECTED_VALUE));
  TORVANE_TRY(const Number n, reader.read_number(expected()));
  out = from_number(n);
  return {};
}

void Codec<Value>::write(Writer& writer, const Value& value) {
  if (value.is_null()) {
    writer.null();
  } else if (const bool* b = value.as_bool()) {
    writer.boolean(*b);
  } else if (const Number* n = value.as_number()) {
    switch (n->kind) {
      case Number::Kind::UnsignedInteger: writer.u64(n->u); break;
      case Number::Kind::SignedInteger: writer.i64(n->i); break;
      case Number::Kind::Floating: writer.f64(n->f); break;
    }
  } else if (const std::string* s = value.as_string()) {
    writer.string(*s);
  } else if (const Value::Array* a = value.as_array()) {
    writer.begin_array();
    for (const Value& item : *a) write(writer, item);
    writer.end_array();
  } else if (const Value::Object* o = value.as_object()) {
    writer.begin_object();
    for (const auto& [key, item] : *o) {
      writer.key(key);
      write(writer, item);
    }
    writer.end_object();
  }
}

}  // namespace torvane::json
