// The IDs of a database: the value of an attribute that its internal subset declares of type ID
// names one element of the whole file, and a reader that checks the declarations (lxml) refuses
// a file in which two elements have one. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_UNIQUE_IDS_H_
#define TAVO_XML_INTERNAL_UNIQUE_IDS_H_

#include "base/status.h"
#include "xml/internal/document.h"

namespace tavo::xml {

// Refused, naming the ID and the project, where an element that a project moved into `document`
// brings has an ID that another element of `document` has: one that stayed where it was read,
// or one that a project moved before it brought. IDs that elements which stayed share among
// themselves are the file's own.
Status CheckMovedIds(Document& document);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_UNIQUE_IDS_H_
