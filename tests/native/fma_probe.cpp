// Control for the fused multiply-add check: under -mfma -ffp-contract=fast
// this must compile to a fused instruction, otherwise the check proves
// nothing.
double fma_probe(double a, double b, double c) { return a * b + c; }
