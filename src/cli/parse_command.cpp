// `mirandel-cli parse PATH`: prints the extraction record of one document, so that a real file
// can be checked by hand. It parses in a limited child process, so a hostile file ends only that.
#include <iostream>

#include "api/error_messages.h"
#include "cli/cli_command.h"
#include "content/isolated_parser.h"
#include "core/errors.h"
#include "core/json.h"

namespace {

mirandel::cli::RegisterCommand reg{
    {"parse", "parse PATH               print the extraction record of a document",
     [](const std::vector<std::string>& args) {
       if (args.size() != 1) {
         std::cerr << "usage: mirandel-cli parse PATH\n";
         return 2;
       }
       try {
         std::cout << mirandel::dump_pretty(mirandel::content::parse_document_isolated(args[0])) << std::endl;
         return 0;
       } catch (const mirandel::Error& error) {
         std::cerr << mirandel::api::user_message(error) << std::endl;
         return 1;
       }
     },
     "Parses PATH in a child process with memory and CPU limits and prints its extraction record\n"
     "as JSON. Exit codes: 0 parsed, 1 the document could not be read, 2 for a bad command line.\n"}};

}  // namespace
