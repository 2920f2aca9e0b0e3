# What the validation scripts share: their tables in Markdown, and the
# report printed and kept in out/ for the notes and the help pages.
# Sourced by tools/validate-*.R, run from the top of the checkout.

markdown_table <- function(frame) {
  lines <- c(paste("|", paste(names(frame), collapse = " | "), "|"),
             paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|"),
             apply(frame, 1L, function(row) paste("|", paste(row, collapse = " | "), "|")))
  paste(lines, collapse = "\n")
}

# Prints `report` and writes it to out/NAME.md.
write_report <- function(report, name) {
  cat(report, sep = "\n")
  dir.create("out", showWarnings = FALSE)
  writeLines(report, file.path("out", paste0(name, ".md")))
}
