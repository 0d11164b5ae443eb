// The reader's events as Python objects, one type for each event type of
// mpaframe_stream.h, and mpaframe.Reader, the push reader.
#ifndef MPAFRAME_PYTHON_EVENTS_H
#define MPAFRAME_PYTHON_EVENTS_H

#include "support.h"

namespace mpaframe::python {

// Makes the event types and the Reader type and adds them to module.
bool add_event_types(PyObject *module);

// The event as its type's object: a new reference; Py_None (a new
// reference too) for a type this package does not know; null with a Python
// error set when memory runs out.
PyObject *event_object(const mpafs_event &event);

// An answer of the exact seek (its SEEK event) as mpaframe.Seek.
PyObject *seek_object(const mpafs_event &event);

// The facts of an index as mpaframe.IndexInfo.
PyObject *index_info_object(const mpafs_index_info &info);

}  // namespace mpaframe::python

#endif  // MPAFRAME_PYTHON_EVENTS_H
