#pragma once
// PostgreSQL's input forms of the values that the page shows as JSON: an array as a JSON array, an
// hstore and a composite value as a JSON object (as the server's to_json writes them). A cell saved in
// the form shown is turned back into the form the column reads.

#include "base/json.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::db {

// The value, or a text that is its JSON text (the page sends each cell as the text it shows), when it is
// a JSON array; else nothing.
std::optional<json> shown_array(const json& v);
// The same for a JSON object.
std::optional<json> shown_object(const json& v);

// {…} with every element quoted and escaped, NULL for null, and a nested array as an inner dimension;
// for an array of json or jsonb every element is a JSON value, nested arrays included.
void append_array_literal(std::string& out, const json& array, bool json_elements);
// "key"=>"value", … with NULL for null.
std::string hstore_literal(const json& object);
// (…) with the members named by `fields`, in that order; a null or missing member is left empty.
std::string record_literal(const json& object, const std::vector<std::string>& fields);

}  // namespace ostrel::db
