# Makes a site library that holds only the named packages and what they
# need to load (Depends, Imports, LinkingTo, recursively), as symbolic links
# into the libraries R was installed with. R's own library (base and
# recommended packages) stays visible to every R session anyway.
# Usage: Rscript tools/minimal-library.R DIR PACKAGE...
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2L) stop("usage: minimal-library.R DIR PACKAGE...")
dir <- args[[1L]]
wanted <- args[-1L]

# Only the system's site libraries: never the checkout's lib/ (R_LIBS).
site <- setdiff(.Library.site, .Library)
available <- installed.packages(lib.loc = site, noCache = TRUE)
available <- available[!duplicated(available[, "Package"]), , drop = FALSE]
missing <- setdiff(wanted, available[, "Package"])
if (length(missing)) {
  stop("not installed in ", paste(site, collapse = ", "), ": ",
       paste(missing, collapse = ", "), "; run make deps")
}
needed <- tools::package_dependencies(wanted, db = available,
                                      which = c("Depends", "Imports", "LinkingTo"),
                                      recursive = TRUE)
needed <- unique(c(wanted, unlist(needed, use.names = FALSE)))
base_and_recommended <- rownames(installed.packages(lib.loc = .Library))
needed <- sort(setdiff(needed, c(base_and_recommended, "R")))

dir.create(dir, recursive = TRUE, showWarnings = FALSE)
rows <- match(needed, available[, "Package"])
if (anyNA(rows)) {
  stop("dependencies not installed: ", paste(needed[is.na(rows)], collapse = ", "))
}
for (i in seq_along(needed)) {
  from <- file.path(available[rows[i], "LibPath"], needed[i])
  to <- file.path(dir, needed[i])
  if (!file.exists(to) && !file.symlink(from, to)) stop("cannot link ", from)
}
cat(sprintf("minimal library %s: %s\n", dir, paste(needed, collapse = " ")))
