// Random identifiers in the UUID version 4 form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), as the
// reviewer takes for the name of a conversation.
#pragma once

#include <string>

namespace ovelo {

// 122 random bits from the system's random source, lower-case hexadecimal.
std::string random_uuid();

}  // namespace ovelo
