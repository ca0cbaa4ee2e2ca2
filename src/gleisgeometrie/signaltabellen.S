/* The signal catalogue and the aspect-name table, embedded from the browser application's data
   folder (the build names the two files), each with its size. */
	.section .rodata.talvor_signaltabellen,"a"

	.balign 16
	.globl talvor_signalsysteme_json
	.type talvor_signalsysteme_json, %object
talvor_signalsysteme_json:
	.incbin TALVOR_SIGNALSYSTEME
1:
	.size talvor_signalsysteme_json, 1b - talvor_signalsysteme_json
	.balign 8
	.globl talvor_signalsysteme_json_groesse
	.type talvor_signalsysteme_json_groesse, %object
talvor_signalsysteme_json_groesse:
	.quad 1b - talvor_signalsysteme_json
	.size talvor_signalsysteme_json_groesse, 8

	.balign 16
	.globl talvor_pravikaspekte_json
	.type talvor_pravikaspekte_json, %object
talvor_pravikaspekte_json:
	.incbin TALVOR_PRAVIKASPEKTE
2:
	.size talvor_pravikaspekte_json, 2b - talvor_pravikaspekte_json
	.balign 8
	.globl talvor_pravikaspekte_json_groesse
	.type talvor_pravikaspekte_json_groesse, %object
talvor_pravikaspekte_json_groesse:
	.quad 2b - talvor_pravikaspekte_json
	.size talvor_pravikaspekte_json_groesse, 8

	.section .note.GNU-stack,"",%progbits
