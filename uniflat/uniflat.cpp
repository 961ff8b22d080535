// uniflat: converts UTF-16 text that begins with a byte-order mark into ISO 8859-1.
// Code units below 0x100 become one byte; every other unit becomes an eight-character
// HTML numeric reference, and each replacement is reported on standard error.
//   uniflat [<filein> [<fileout>]]     a missing name is asked for; "-" is a standard stream
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNameBufferSize = 1024;   // a name holds at most 1022 characters
constexpr int kBlockSize = 1024;
constexpr int kReferenceLength = 8;     // "&#x" four hex digits ";"

constexpr int kStatusOk = 0;
constexpr int kStatusUsage = 5;         // wrong usage, no byte-order mark, typed name too long
constexpr int kStatusCannotOpen = 10;

const char *gProgramName = "uniflat";
char gInputName[kNameBufferSize];
char gOutputName[kNameBufferSize];
unsigned char gBlock[kBlockSize];

// Reads one line of standard input into buffer. End of input arrives as a character whose
// low byte is 0xFF. Standard input may be in binary mode (it may carry the text after the
// names), so a CR LF pair counts as the one newline that text mode would have delivered.
void ReadFileName(char *buffer) {
  for (int stored = 0;;) {
    int c = getchar();
    if (c == '\r') {
      int next = getchar();
      if (next == '\n')
        c = '\n';
      else
        ungetc(next, stdin);
    }
    buffer[stored++] = static_cast<char>(c);
    if (stored == kNameBufferSize) {
      fprintf(stderr, "File name too long.\n");
      exit(kStatusUsage);
    }
    if (c == '\n' || (c & 0xFF) == 0xFF) {
      buffer[stored - 1] = '\0';
      return;
    }
  }
}

// Asks for a name until the answer does not begin with the digit 0.
void AskFileName(const char *prompt, char *buffer) {
  do {
    fputs(prompt, stdout);
    fflush(stdout);
    ReadFileName(buffer);
  } while (buffer[0] == '0');
}

bool IsStandardStream(const char *name) { return strcmp(name, "-") == 0; }

// Converted text must reach standard output byte for byte: text mode would turn each
// 0x0A into CR LF. Prompts are flushed before each answer is read, so nothing text-mode
// is pending when the mode changes.
FILE *StandardOutputForData() {
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return stdout;
}

void WriteUnit(unsigned unit, FILE *out) {
  if ((unit >> 8) == 0) {
    fputc(static_cast<int>(unit), out);
    return;
  }
  char reference[kReferenceLength + 1];
  snprintf(reference, sizeof reference, "&#x%4x;", unit);
  for (char &c : reference)
    if (c == ' ') c = '0';
  fwrite(reference, 1, kReferenceLength, out);
  fprintf(stderr, "%s: Replacing non ISO 8859-1 character 0x%x by html numeric reference \"%s\".\n",
          gProgramName, unit, reference);
}

// Converts everything after the mark. A byte left without a partner at the end of one read
// waits for the first byte of the next; one left at the end of the input is dropped and
// reported.
void Convert(FILE *in, FILE *out, bool bigEndian) {
  int pending = -1;
  size_t got;
  while ((got = fread(gBlock, 1, kBlockSize, in)) != 0) {
    for (size_t i = 0; i < got; ++i) {
      if (pending < 0) {
        pending = gBlock[i];
        continue;
      }
      unsigned first = static_cast<unsigned>(pending), second = gBlock[i];
      pending = -1;
      WriteUnit(bigEndian ? (first << 8 | second) : (second << 8 | first), out);
    }
  }
  if (pending >= 0)
    fprintf(stderr, "%s: Dropping odd trailing byte 0x%02x of Unicode input file.\n",
            gProgramName, static_cast<unsigned>(pending));
}

int ConverterMain(int argc, char **argv) {
  if (argc >= 1 && argv[0]) gProgramName = argv[0];
  if (argc < 1 || argc > 3) {
    fprintf(stderr, "Usage: %s [<filein> [<fileout>]]\n", gProgramName);
    return kStatusUsage;
  }

  // Standard input carries text when the input is "-" or still to be named (it may be
  // named "-"). Text mode would end it at a 0x1A byte and fold CR LF pairs.
  if (argc < 2 || IsStandardStream(argv[1])) _setmode(_fileno(stdin), _O_BINARY);

  FILE *in = stdin;
  bool inputOpened = false;
  const char *inputName = argc >= 2 ? argv[1] : gInputName;
  if (argc < 2) AskFileName("Name of input file:  ", gInputName);
  if (!IsStandardStream(inputName)) {
    in = fopen(inputName, "rb");
    if (!in) {
      fprintf(stderr, "%s: Cannot open file '%s' for reading.\n", gProgramName, inputName);
      return kStatusCannotOpen;
    }
    inputOpened = true;
  }

  FILE *out = nullptr;
  bool outputOpened = false;
  const char *outputName = argc >= 3 ? argv[2] : gOutputName;
  if (argc < 3) AskFileName("Name of output file: ", gOutputName);
  if (IsStandardStream(outputName)) {
    out = StandardOutputForData();
  } else {
    out = fopen(outputName, "wb");
    if (!out) {
      if (inputOpened) fclose(in);
      if (argc >= 3)
        fprintf(stderr, "%s: Cannot open file %s for writing.\n", gProgramName, outputName);
      else
        fprintf(stderr, "%s: Cannot open file '%s' for writing.\n", gProgramName, outputName);
      return kStatusCannotOpen;
    }
    outputOpened = true;
  }

  int first = fgetc(in);
  int second = fgetc(in);
  bool littleEndian = first == 0xFF && second == 0xFE;
  bool bigEndian = first == 0xFE && second == 0xFF;
  int status = kStatusOk;
  if (littleEndian || bigEndian) {
    Convert(in, out, bigEndian);
  } else {
    fprintf(stderr, "%s: No signature found in Unicode input file.\n", gProgramName);
    status = kStatusUsage;
  }

  if (inputOpened) fclose(in);
  if (outputOpened)
    fclose(out);
  else
    fflush(out);
  return status;
}

}  // namespace

int main(int argc, char **argv) { return ConverterMain(argc, argv); }
