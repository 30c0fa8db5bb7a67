module quillon/templateoracle

go 1.19
