// A stand-in for the speech library with its C interface, for tests: no speech model, no
// recognition. A "model" is any folder holding "am"; the final result's "text" is the content
// of the model's "respuesta.txt" when the audio fed since the last reset was louder than
// silence, else empty; the result also tells what the recogniser was given.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{
struct Model
{
    std::string folder, answer;
};

struct Recognizer
{
    Model* model = nullptr;
    std::string grammar, result;
    long long samples = 0;
    float peak = 0;
    int resets = 0, rebuilds = 0;
};

bool exists (const std::string& path)
{
    struct stat st {};
    return ::stat (path.c_str(), &st) == 0;
}

std::string escaped (const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

int createdRecognizers = 0;
} // namespace

extern "C"
{
__attribute__ ((visibility ("default"))) void vosk_set_log_level (int) {}

__attribute__ ((visibility ("default"))) void* vosk_model_new (const char* path)
{
    const std::string folder = path != nullptr ? path : "";
    if (! exists (folder + "/am"))
        return nullptr;
    auto* m = new Model { folder, {} };
    std::ifstream in (folder + "/respuesta.txt");
    std::getline (in, m->answer);
    return m;
}

__attribute__ ((visibility ("default"))) void vosk_model_free (void* m) { delete static_cast<Model*> (m); }

__attribute__ ((visibility ("default"))) void* vosk_recognizer_new_grm (void* model, float rate, const char* grammar)
{
    const std::string g = grammar != nullptr ? grammar : "";
    // A grammar that is no JSON array, or the word "rechazar" in it, is refused.
    if (model == nullptr || rate != 16000.0f || g.empty() || g.front() != '[' || g.back() != ']' || g.find ("rechazar") != std::string::npos)
        return nullptr;
    auto* r = new Recognizer();
    r->model = static_cast<Model*> (model);
    r->grammar = g;
    r->rebuilds = createdRecognizers++;
    return r;
}

__attribute__ ((visibility ("default"))) void vosk_recognizer_free (void* r) { delete static_cast<Recognizer*> (r); }

#ifdef STUB_WITH_SET_GRM
__attribute__ ((visibility ("default"))) void vosk_recognizer_set_grm (void* r, const char* grammar)
{
    static_cast<Recognizer*> (r)->grammar = grammar != nullptr ? grammar : "";
}
#endif

__attribute__ ((visibility ("default"))) void vosk_recognizer_reset (void* p)
{
    auto* r = static_cast<Recognizer*> (p);
    r->samples = 0;
    r->peak = 0;
    ++r->resets;
}

__attribute__ ((visibility ("default"))) int vosk_recognizer_accept_waveform_f (void* p, const float* data, int n)
{
    auto* r = static_cast<Recognizer*> (p);
    for (int i = 0; i < n; ++i)
        r->peak = std::max (r->peak, std::abs (data[i]));
    r->samples += n;
    return 0;
}

#ifndef STUB_WITHOUT_RESULT
__attribute__ ((visibility ("default"))) const char* vosk_recognizer_result (void*) { return "{\"text\": \"\"}"; }
#endif

__attribute__ ((visibility ("default"))) const char* vosk_recognizer_final_result (void* p)
{
    auto* r = static_cast<Recognizer*> (p);
    const bool heard = r->peak > 300.0f;   // in the 16-bit range
    std::ostringstream o;
    o << "{\"text\": \"" << (heard ? "[unk] " + escaped (r->model->answer) + " [unk]" : std::string()) << "\", \"samples\": " << r->samples
      << ", \"peak\": " << r->peak << ", \"resets\": " << r->resets << ", \"grammar\": \"" << escaped (r->grammar) << "\"}";
    r->result = o.str();
    r->samples = 0;
    r->peak = 0;
    return r->result.c_str();
}
}
