# Sourced before R CMD check --as-cran. Only what needs the internet, which
# these machines do not have, is turned off; everything else CRAN looks at
# stays on, NOTEs included:
# - the remote half of the CRAN incoming checks (is the package on CRAN
#   already, do the URLs answer); its local half (maintainer, spelling,
#   DESCRIPTION fields) still runs;
# - the system clock check, which asks a time server and otherwise notes
#   "unable to verify current time".
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
