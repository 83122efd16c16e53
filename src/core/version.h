#pragma once
// Every version text in one place. The project's own version comes from the build
// (project(VERSION) in CMakeLists.txt); the others are fixed texts that peers and users see.
namespace mirandel {

inline constexpr const char* APP_VERSION = MIRANDEL_VERSION;

// Sent to Crossref (search and DOI lookup).
inline constexpr const char* METADATA_USER_AGENT = "MirandelAssistant/0.4 (desktop academic metadata client)";
// Sent to Semantic Scholar when fetching paper relations.
inline constexpr const char* RELATIONS_USER_AGENT = "MirandelAssistant/0.11";
// The release named in the document parser's unsupported-format message.
inline constexpr const char* PARSER_RELEASE = "V0.9A";

}  // namespace mirandel
