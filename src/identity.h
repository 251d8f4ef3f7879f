#pragma once

// Who stands behind lexitally. These four values are the only place the attribution lives in
// the code; a packager who changes them changes the help text and must change the first three
// lines of txt/LICENSE to match (a test compares them).
namespace Identity {
inline constexpr char rightsHolder[] = "The lexitally authors";
inline constexpr char rightsYears[] = "2026";
inline constexpr char homePage[] = "https://lexitally.example.org/";
inline constexpr char contact[] = "lexitally@example.org";
} // namespace Identity
