 
	// only a comment