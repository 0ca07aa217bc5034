// The Python module's native part: the library's decode and encode, on
// bytes-like objects, with the interpreter's lock released while they run
// (the library keeps no state: threads may decode at once).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <spectrum512.h>

namespace {

PyObject *error_type = nullptr; // spectrum512.Error

// Raises spectrum512.Error: its text the library's words, its code the
// library's code.
PyObject *raise(int code) {
    PyObject *error = PyObject_CallFunction(error_type, "s", s512_error_text(code));
    if (error == nullptr) return nullptr;
    PyObject *number = PyLong_FromLong(code);
    if (number != nullptr && PyObject_SetAttrString(error, "code", number) == 0)
        PyErr_SetObject(error_type, error);
    Py_XDECREF(number);
    Py_DECREF(error);
    return nullptr;
}

// decode(data, palette, name) -> (kind, palette, maxval, pixels); name is
// the file name's bytes (a name need not be UTF-8), or None.
PyObject *decode(PyObject *, PyObject *arguments) {
    Py_buffer data;
    int palette = 0;
    PyObject *name_bytes = nullptr;
    if (!PyArg_ParseTuple(arguments, "y*iO", &data, &palette, &name_bytes)) return nullptr;
    char *name = nullptr;
    // (With no length asked for, a name holding a NUL is refused.)
    if (name_bytes != Py_None && PyBytes_AsStringAndSize(name_bytes, &name, nullptr) != 0) {
        PyBuffer_Release(&data);
        return nullptr;
    }
    PyObject *pixels = PyBytes_FromStringAndSize(nullptr, S512_PIXELS_SIZE);
    if (pixels == nullptr) {
        PyBuffer_Release(&data);
        return nullptr;
    }
    s512_options options{};
    options.palette = static_cast<s512_palette>(palette);
    options.eight_bit = 1;
    options.name = name;
    s512_info info{};
    auto *out = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(pixels));
    int code;
    Py_BEGIN_ALLOW_THREADS;
    code = s512_decode(data.buf, size_t(data.len), &options, &info, out);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    if (code != 0) {
        Py_DECREF(pixels);
        return raise(code);
    }
    return Py_BuildValue("(iiIN)", int(info.kind), int(info.palette), info.maxval, pixels);
}

// encode(pixels, kind, palette, dither, effort, all_entries) -> bytes
PyObject *encode(PyObject *, PyObject *arguments) {
    Py_buffer pixels;
    int kind = 0, palette = 0, dither = 0, effort = 0, all_entries = 0;
    if (!PyArg_ParseTuple(arguments, "y*iiiii", &pixels, &kind, &palette, &dither, &effort,
                          &all_entries))
        return nullptr;
    if (pixels.len != S512_PIXELS_SIZE) {
        PyBuffer_Release(&pixels);
        PyErr_Format(PyExc_ValueError, "%d bytes of pixels, not %d (320 x 200 RGB)",
                     int(pixels.len), S512_PIXELS_SIZE);
        return nullptr;
    }
    s512_encode_options options{};
    options.kind = static_cast<s512_kind>(kind);
    options.palette = static_cast<s512_palette>(palette);
    options.dither = static_cast<s512_dither>(dither);
    options.effort = effort;
    options.all_entries = all_entries;
    unsigned char out[S512_ENCODED_SIZE_MAX];
    size_t size = 0;
    int code;
    Py_BEGIN_ALLOW_THREADS;
    code = s512_encode(static_cast<const unsigned char *>(pixels.buf), &options, out, sizeof out,
                       &size);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&pixels);
    if (code != 0) return raise(code);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(out), Py_ssize_t(size));
}

PyObject *version(PyObject *, PyObject *) {
    return PyUnicode_FromString(s512_version());
}

PyMethodDef methods[] = {
    {"decode", decode, METH_VARARGS, "decode(data, palette, name) -> (kind, palette, maxval, rgb)"},
    {"encode", encode, METH_VARARGS,
     "encode(rgb, kind, palette, dither, effort, all_entries) -> bytes"},
    {"version", version, METH_NOARGS, "the library's version"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "_spectrum512",
                      nullptr,
                      -1,
                      methods,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

} // namespace

PyMODINIT_FUNC PyInit__spectrum512() {
    PyObject *made = PyModule_Create(&module);
    if (made == nullptr) return nullptr;
    error_type = PyErr_NewExceptionWithDoc("spectrum512.Error",
                                           "A picture the library cannot read or make: "
                                           "the library's words, and its code as code.",
                                           PyExc_ValueError, nullptr);
    // The picture's size and the most bytes a picture is read from, as the
    // library has them.
    if (error_type == nullptr || PyModule_AddObjectRef(made, "Error", error_type) < 0 ||
        PyModule_AddIntConstant(made, "WIDTH", S512_WIDTH) < 0 ||
        PyModule_AddIntConstant(made, "HEIGHT", S512_HEIGHT) < 0 ||
        PyModule_AddIntConstant(made, "READ_LIMIT", S512_READ_SIZE_MAX) < 0) {
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}
