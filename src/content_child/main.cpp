// mirandel-parse-child MEMORY_BYTES CPU_SECONDS PATH: parses one document under those limits
// and answers on standard output; parse_document_isolated starts it.
#include "content/isolated_parser.h"

int main(int argc, char** argv) { return mirandel::content::run_parse_child(argc, argv); }
