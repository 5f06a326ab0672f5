#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::app::api {

// Reads the keys of one JSON object strictly: a required key must be present,
// not null and of its type; an optional key may be absent or null and is then
// empty. Integers are JSON numbers without a fraction or exponent that fit 64
// bits; doubles are any number; texts only strings. Unlisted keys are ignored.
// The first failure is kept and names the record and the key.
class JsonFields {
public:
    JsonFields(const base::Json& value, const char* record);

    JsonFields& text(const char* key, QString& out);
    JsonFields& optionalText(const char* key, QString& out);
    JsonFields& integer(const char* key, qint64& out);
    JsonFields& boolean(const char* key, bool& out);
    JsonFields& number(const char* key, double& out);
    // The member itself, for a nested record or list.
    const base::Json* member(const char* key);

    Status status() const { return status_; }
    void fail(const char* key, const char* wanted);

private:
    const base::Json* present(const char* key, bool required);

    const base::Json& value_;
    const char* record_;
    Status status_;
};

}  // namespace wardlet::app::api
