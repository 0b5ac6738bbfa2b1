MATCH (n) // trailing comment
RETURN /* inline */ n