// A stand-in for sherpa-onnx-offline that costs as little as a program can: one JSON result line
// on standard error for the WAV named last, as the real tool's log has it.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::fprintf(stderr, "%s\n{\"lang\": \"<|en|>\", \"text\": \"<|en|><|NEUTRAL|>piece\"}\n----\n",
                 argv[argc - 1]);
    return 0;
}
