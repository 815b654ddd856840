package main

import (
	"encoding/binary"
	"fmt"
	"strings"
)

var recordTypes = map[string]uint16{"A": 1, "AAAA": 28, "TXT": 16}

// The name of the message's first question in lowercase without the final
// dot ("host.example"); false when it has no readable one.
func questionName(message []byte) (string, bool) {
	if len(message) < 12 || binary.BigEndian.Uint16(message[4:]) == 0 {
		return "", false
	}
	var labels []string
	for at := 12; at < len(message); {
		length := int(message[at])
		if length == 0 {
			return strings.ToLower(strings.Join(labels, ".")), true
		}
		// A compression pointer (or a length past 63) is no label of a query.
		if length > 63 || at+1+length > len(message) {
			return "", false
		}
		labels = append(labels, string(message[at+1:at+1+length]))
		at += 1 + length
	}
	return "", false
}

// A recursive query for the name and type, identifier 0 as DoQ requires
// and DoH recommends.
func buildQuery(name string, typeName string) ([]byte, error) {
	recordType, known := recordTypes[strings.ToUpper(typeName)]
	if !known {
		return nil, fmt.Errorf("unknown record type %q", typeName)
	}
	message := []byte{0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0} // RD, one question
	for _, label := range strings.Split(strings.TrimSuffix(name, "."), ".") {
		if len(label) == 0 || len(label) > 63 {
			return nil, fmt.Errorf("name %q has a label of %d bytes", name, len(label))
		}
		message = append(message, byte(len(label)))
		message = append(message, label...)
	}
	message = append(message, 0)
	message = binary.BigEndian.AppendUint16(message, recordType)
	return binary.BigEndian.AppendUint16(message, 1), nil // class IN
}
