#include "model/json/JsonFieldReader.h"

namespace kirvo::overlay {

// Instantiated once here; the record pass's reader (CompactObject) is left to be inlined where
// it is used.
template class BasicJsonFieldReader<JsonObject>;
template class BasicJsonFieldReader<ScannedObject>;

} // namespace kirvo::overlay
